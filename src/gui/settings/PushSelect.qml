// A select over fixed options, keyed by its key: the current option with an arrow, and a
// menu of the options; choosing one only asks (picked).
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme

Rectangle {
    id: select
    property string key
    property string label
    // [{key, label}]
    property var options: []
    property string current
    readonly property bool hovered: mouse.containsMouse
    signal picked(string option)

    objectName: key
    implicitWidth: Math.max(120, row.implicitWidth + 20)
    implicitHeight: 28
    radius: 7
    color: hovered || menu.visible ? Theme.hover : Theme.window
    border.width: 1
    border.color: Theme.border
    Accessible.role: Accessible.ComboBox
    Accessible.name: label

    Row {
        id: row
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Text {
            objectName: "current"
            width: select.width - 36
            anchors.verticalCenter: parent.verticalCenter
            text: select.current
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            elide: Text.ElideRight
        }
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 10
            height: 10
            sourceSize.width: 20
            sourceSize.height: 20
            source: Theme.icon("ChevronDown", Theme.muted)
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: select.forceActiveFocus()
        onClicked: menu.popup(select, 0, select.height + 2)
    }
    PushMenu {
        id: menu
        key: select.key
        checks: true
        entries: select.options
        current: select.current
        onChosen: option => select.picked(option)
    }
}
