// A round icon button; the label is its accessible name and tooltip.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property string icon
    property string label
    property bool active: false
    readonly property bool hovered: mouse.containsMouse
    readonly property color iconColor: active ? Theme.brand : (hovered ? Theme.text : Theme.muted)
    signal clicked()

    width: 28
    height: 28
    radius: 14
    color: hovered ? Theme.fade(Theme.text, 0.08) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.text: label

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: 15
        height: 15
        sourceSize.width: 30
        sourceSize.height: 30
        source: Theme.icon(button.icon, button.iconColor)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
