// A small text button of a section header: an icon and a label.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string icon
    property string label
    property bool danger: false
    readonly property bool hovered: mouse.containsMouse
    readonly property color tint: !hovered ? Theme.muted : (danger ? Theme.danger : Theme.text)
    signal clicked()

    implicitWidth: row.implicitWidth + 14
    height: 22
    radius: 6
    color: !hovered ? "transparent" : (danger ? Theme.fade(Theme.danger, 0.08) : Theme.fade(Theme.text, 0.06))
    Accessible.role: Accessible.Button
    Accessible.name: label

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            sourceSize.width: 24
            sourceSize.height: 24
            source: Theme.icon(button.icon, button.tint)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: button.tint
            font.pixelSize: 12
            font.weight: 500
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
