// A framed text button of the node popover.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitHeight: 30
    implicitWidth: label.implicitWidth + 20
    radius: 6
    color: enabled && hovered ? Theme.hover : Theme.surface
    border.width: 1
    border.color: Theme.border
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: Theme.text
        font.pixelSize: 13
        font.weight: 500
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
