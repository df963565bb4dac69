// A round icon button of the resource panel, 26 by 26: the icon muted, in the text colour
// while hovered; the label is its accessible name and tooltip.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property string icon
    property string label
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitWidth: 26
    implicitHeight: 26
    radius: 13
    color: hovered ? Theme.fade(Theme.text, 0.08) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()
    ToolTip.visible: hovered && label !== ""
    ToolTip.text: label
    ToolTip.delay: 600

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: 14
        height: 14
        sourceSize.width: 28
        sourceSize.height: 28
        source: Theme.icon(button.icon, button.hovered ? Theme.text : Theme.muted)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
