// The add button under an editor's rows: a plus and its text across the card, and while
// the list is empty a line saying what it is for.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: add
    property string key
    property string label
    // Shown at the row's end; empty hides it.
    property string emptyLine
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    objectName: key
    width: parent ? parent.width : implicitWidth
    implicitWidth: content.implicitWidth + 28
    implicitHeight: Math.max(40, content.implicitHeight + 16)
    color: hovered ? Theme.hover : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label

    Row {
        id: content
        x: 14
        width: add.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            sourceSize.width: 28
            sourceSize.height: 28
            source: Theme.icon("Plus", Theme.accent)
        }
        Text {
            id: caption
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: add.label
            textFormat: Text.PlainText
            color: Theme.accent
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.NoWrap
        }
        Text {
            objectName: add.key + "-empty"
            visible: add.emptyLine !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, content.width - 30 - caption.width)
            horizontalAlignment: Text.AlignRight
            text: add.emptyLine
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: add.forceActiveFocus()
        onClicked: add.clicked()
    }
}
