// One entry of the settings sidebar: its pane's title; the chosen one is raised.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: entry
    property string label
    property bool current
    readonly property bool hovered: mouse.containsMouse
    signal chosen()

    width: parent ? parent.width : 160
    height: 30
    radius: 7
    color: current ? Theme.pressed : (hovered ? Theme.hover : "transparent")
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: current

    Text {
        objectName: "text"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: entry.label
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 13
        font.weight: entry.current ? 600 : 400
        // A long name shrinks a little before it is cut.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 11
        elide: Text.ElideRight
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: entry.chosen()
    }
}
