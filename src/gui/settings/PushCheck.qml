// A check box of the push channel editor, keyed by its key: flipping it only asks
// (toggled), the owner decides what checked shows.
import QtQuick
import Wendloft.Theme

Item {
    id: check
    property string key
    property string text
    property bool checked
    readonly property bool hovered: mouse.containsMouse
    signal toggled(bool on)

    objectName: key
    implicitWidth: box.width + 6 + label.implicitWidth
    implicitHeight: Math.max(20, label.implicitHeight)
    activeFocusOnTab: true
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Keys.onSpacePressed: check.toggled(!check.checked)

    Rectangle {
        id: box
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        radius: 4
        color: check.checked ? Theme.accent : Theme.window
        border.width: check.checked ? 0 : 1
        border.color: check.hovered || check.activeFocus ? Theme.focus : Theme.border
        Image {
            visible: check.checked
            anchors.centerIn: parent
            width: 12
            height: 12
            sourceSize.width: 24
            sourceSize.height: 24
            source: Theme.icon("Check", "white")
        }
    }
    Text {
        id: label
        objectName: "label"
        x: box.width + 6
        anchors.verticalCenter: parent.verticalCenter
        text: check.text
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 12
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: check.forceActiveFocus()
        onClicked: check.toggled(!check.checked)
    }
}
