// A circular header button: 26 across, its icon muted until hovered or pressed.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property string icon
    property string label
    readonly property bool hovered: mouse.containsMouse
    readonly property bool down: mouse.pressed
    signal clicked()

    width: 26
    height: 26
    implicitWidth: 26
    implicitHeight: 26
    radius: 13
    color: Theme.fade(Theme.text, down ? 0.14 : (hovered ? 0.10 : 0.06))
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.delay: 600
    ToolTip.text: label

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: 12
        height: 12
        sourceSize.width: 24
        sourceSize.height: 24
        source: Theme.icon(button.icon, button.down || button.hovered ? Theme.text : Theme.muted)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
