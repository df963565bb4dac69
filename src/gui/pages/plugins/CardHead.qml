// The clickable upper part of a card: the tile, the name with the official mark, the version
// line (the children given here) and a text of at most two lines.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Pages.Plugins

Item {
    id: head
    objectName: "cardHead"
    property string pluginId
    property string name
    property string icon
    property bool official
    property bool bundled
    property bool dim
    property string text
    property color textColor: Theme.muted
    readonly property bool hovered: mouse.containsMouse
    default property alias versionLine: line.data
    signal clicked()

    implicitHeight: column.implicitHeight + 26
    Accessible.role: Accessible.Button
    Accessible.name: name

    // The hover fill, rounded at the card's top corners only.
    Item {
        anchors.fill: parent
        anchors.margins: 1
        visible: head.hovered && head.enabled
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height + 12
            radius: 11
            color: Theme.hover
        }
    }
    Column {
        id: column
        x: 14
        y: 14
        width: head.width - 28
        spacing: 10
        Row {
            width: column.width
            spacing: 12
            Tile {
                id: tile
                anchors.verticalCenter: parent.verticalCenter
                pluginId: head.pluginId
                name: head.name
                icon: head.icon
                size: 40
                opacity: head.dim ? 0.5 : 1
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: column.width - tile.width - 12
                spacing: 4
                Row {
                    width: parent.width
                    spacing: 5
                    Text {
                        id: title
                        objectName: "name"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - (mark.visible ? mark.width + 5 : 0))
                        text: head.name
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 14
                        font.weight: 600
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    OfficialMark {
                        id: mark
                        anchors.verticalCenter: parent.verticalCenter
                        visible: head.official
                        bundled: head.bundled
                    }
                }
                Item {
                    width: parent.width
                    height: line.implicitHeight
                    clip: true
                    Row {
                        id: line
                        objectName: "versionLine"
                        spacing: 8
                    }
                }
            }
        }
        Text {
            objectName: "summary"
            width: column.width
            height: Math.max(35, implicitHeight)
            text: head.text
            textFormat: Text.PlainText
            color: head.textColor
            font.pixelSize: 12
            lineHeight: 1.45
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight

            // The whole text; a plugin's text is never read as markup, here neither.
            ToolTip {
                id: tip
                objectName: "tip"
                visible: head.hovered && head.text !== ""
                delay: 600
                text: head.text
                contentItem: Text {
                    text: tip.text
                    textFormat: Text.PlainText
                    font: tip.font
                    wrapMode: Text.Wrap
                    color: tip.palette.toolTipText
                }
            }
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: head.clicked()
    }
}
