// A small square icon button; no background until hovered or pressed.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property string icon
    property string label
    property real size: 24
    readonly property bool hovered: mouse.containsMouse
    readonly property bool down: mouse.pressed
    signal clicked()

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    radius: 0.28 * size
    color: down ? Theme.fade(Theme.text, 0.12) : (hovered ? Theme.fade(Theme.text, 0.08) : "transparent")
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.delay: 600
    ToolTip.text: label

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: button.size * 0.6
        height: width
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: Theme.icon(button.icon, button.down || button.hovered ? Theme.text : Theme.muted)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
