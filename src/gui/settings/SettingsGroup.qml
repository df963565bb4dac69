// A card of settings rows under a small title, with a note below it. The rows are the
// group's children; each empty text hides its part.
import QtQuick
import Wendloft.Theme

Column {
    id: group
    property string title
    property string note
    default property alias rows: body.data

    spacing: 6

    Text {
        objectName: "group-title"
        visible: group.title !== ""
        x: 4
        width: group.width - 8
        text: group.title
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 12
        font.weight: 600
        elide: Text.ElideRight
    }
    Rectangle {
        objectName: "group-card"
        width: group.width
        // Whole pixels: a border at a fractional edge is lost.
        height: Math.ceil(body.implicitHeight)
        radius: 10
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        clip: true
        Column {
            id: body
            width: parent.width
        }
    }
    TextEdit {
        objectName: "group-note"
        visible: group.note !== ""
        x: 4
        width: group.width - 8
        text: group.note
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.muted
        font.pixelSize: 11
        // A line height of 1.45 through the font's own spacing.
        topPadding: 1
        bottomPadding: 1
    }
}
