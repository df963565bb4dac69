// A small button that opens a group's options menu or its method menu, read when it opens.
import QtQuick
import Wendloft.Theme
import Wendloft.Panels.Add

Rectangle {
    id: button
    property string text
    property int group: 0
    // Which menu: the options or the methods.
    property bool methods: false
    readonly property bool hovered: mouse.containsMouse
    signal chosen(string key, int index)

    implicitWidth: row.implicitWidth + 14
    implicitHeight: 22
    radius: 6
    color: hovered || menu.visible ? Theme.hover : "transparent"
    border.width: 1
    border.color: Theme.border
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 3
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: Theme.text
            font.pixelSize: 11
            wrapMode: Text.NoWrap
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
        onClicked: {
            menu.build(button.methods ? AddLogic.groupMethods(button.group) : AddLogic.groupOptions(button.group))
            menu.popup(button, 0, button.height + 2)
        }
    }
    ItemsMenu {
        id: menu
        objectName: button.objectName + "-menu"
        onChosen: (key, index) => button.chosen(key, index)
    }
}
