// The resource panel's switch: the panel icon and, while the page has resources of the
// window's kinds, a badge with their count; in the accent colour while the panel is shown.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: toggle
    property bool shown: false
    property string badge: ""
    readonly property bool hovered: mouse.containsMouse
    readonly property color ink: shown ? Theme.accent : Theme.text
    signal clicked()

    implicitHeight: 30
    implicitWidth: Math.max(30, content.implicitWidth + 14)
    radius: 15
    color: shown ? Theme.fade(Theme.accent, 0.16) : (hovered ? Theme.fade(Theme.text, 0.08) : "transparent")
    Accessible.role: Accessible.Button
    Accessible.name: Texts.t("browser.panel.toggle")
    Accessible.onPressAction: toggle.clicked()
    ToolTip.visible: hovered
    ToolTip.text: Texts.t("browser.panel.toggle")
    ToolTip.delay: 600

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Image {
            objectName: "panel-icon"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            sourceSize.width: 32
            sourceSize.height: 32
            source: Theme.icon("Sidebar", toggle.ink)
        }
        Rectangle {
            objectName: "badge"
            visible: toggle.badge !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: count.implicitWidth + 10
            height: count.implicitHeight + 2
            radius: 8
            color: Theme.accent
            Text {
                id: count
                objectName: "badge-text"
                anchors.centerIn: parent
                text: toggle.badge
                textFormat: Text.PlainText
                color: "white"
                // 10.5 pixels: pixel sizes are whole.
                font.pointSize: 7.875
                font.weight: 600
                wrapMode: Text.NoWrap
            }
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: toggle.clicked()
    }
}
