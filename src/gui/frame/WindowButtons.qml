// Minimise, maximise or restore, and close: the window's own buttons, drawn by the frame
// since the window has no system title bar.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components

Row {
    id: buttons
    // The window is maximised: the middle button restores it.
    property bool maximized: false
    signal minimize()
    signal toggleMaximized()
    signal close()

    spacing: 4

    component WindowButton: Rectangle {
        id: button
        property string label
        property bool danger: false
        readonly property bool hovered: mouse.containsMouse
        readonly property color ink: danger && hovered ? "white" : Theme.muted
        signal clicked()
        width: 28
        height: 28
        radius: 14
        color: hovered ? (danger ? Theme.danger : Theme.hover) : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: label
        ToolTip.visible: hovered
        ToolTip.text: label
        ToolTip.delay: 600
        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }

    WindowButton {
        id: minimizeButton
        objectName: "window-minimize"
        label: Texts.t("window.minimize")
        onClicked: buttons.minimize()
        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 1.5
            color: minimizeButton.ink
        }
    }
    WindowButton {
        id: maximizeButton
        objectName: "window-maximize"
        label: buttons.maximized ? Texts.t("window.restore") : Texts.t("window.maximize")
        onClicked: buttons.toggleMaximized()
        Rectangle {
            visible: buttons.maximized
            x: 11
            y: 8
            width: 9
            height: 9
            radius: 1.5
            color: "transparent"
            border.width: 1.2
            border.color: maximizeButton.ink
        }
        Rectangle {
            x: buttons.maximized ? 8 : 9
            y: buttons.maximized ? 11 : 9
            width: buttons.maximized ? 9 : 10
            height: buttons.maximized ? 9 : 10
            radius: 1.5
            color: maximizeButton.color
            border.width: 1.2
            border.color: maximizeButton.ink
        }
    }
    WindowButton {
        id: closeButton
        objectName: "window-close"
        label: Texts.t("window.close")
        danger: true
        onClicked: buttons.close()
        Image {
            anchors.centerIn: parent
            width: 14
            height: 14
            sourceSize.width: 28
            sourceSize.height: 28
            source: Theme.icon("Cross", closeButton.ink)
        }
    }
}
