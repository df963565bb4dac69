// A category chip of the market: its label and count; the chosen one in the brand colour.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: chip
    property string label
    property int count
    property bool selected
    readonly property bool hovered: mouse.containsMouse
    readonly property color textColor: selected ? Theme.brand : (hovered ? Theme.text : Theme.muted)
    signal clicked()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 28
    radius: height / 2
    color: selected ? Theme.fade(Theme.brand, 0.14) : Theme.fade(Theme.text, hovered ? 0.09 : 0.05)
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            textFormat: Text.PlainText
            color: chip.textColor
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.NoWrap
        }
        Text {
            objectName: "count"
            anchors.verticalCenter: parent.verticalCenter
            text: String(chip.count)
            color: chip.textColor
            opacity: 0.7
            font.pixelSize: 11
            wrapMode: Text.NoWrap
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.clicked()
    }
}
