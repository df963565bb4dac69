// A section's title with a note at the far end that may shrink away.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Item {
    id: section
    property string title
    property string note

    implicitHeight: row.implicitHeight + 10
    implicitWidth: row.implicitWidth

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 12
        Text {
            objectName: "title"
            text: section.title
            color: Theme.text
            font.pixelSize: 12
            font.weight: 600
            wrapMode: Text.NoWrap
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "note"
            // Layouts hand out whole pixels: a fraction short would elide the note.
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.maximumWidth: Math.ceil(implicitWidth)
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            horizontalAlignment: Text.AlignRight
            text: section.note
            color: Theme.muted
            font.pixelSize: 11
            elide: Text.ElideLeft
            maximumLineCount: 1
        }
    }
}
