// One weekday of a period: 28 by 24, chosen or not, dimmed while its period is off.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: chip
    property string key
    property string text
    property string label
    // 0 a day of a period that is on, 1 of one switched off, 2 not a day of the period.
    property int look: 2
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    objectName: key
    implicitWidth: 28
    implicitHeight: 24
    radius: 6
    color: look === 0 ? Theme.brand
         : look === 1 ? Theme.fade(Theme.text, 0.3)
         : Theme.fade(Theme.text, hovered ? 0.1 : 0.06)
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: look !== 2

    Text {
        objectName: "text"
        anchors.centerIn: parent
        text: chip.text
        textFormat: Text.PlainText
        color: chip.look === 2 ? Theme.muted : "#ffffff"
        font.pixelSize: 12
        font.weight: 500
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: chip.forceActiveFocus()
        onClicked: chip.clicked()
    }
}
