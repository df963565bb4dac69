// A captioned field of the push channel editor: the caption, the field given as children,
// then the hint when there is one.
import QtQuick
import Wendloft.Theme

Column {
    id: field
    property string caption
    property string hint
    default property alias body: holder.data

    spacing: 4

    Text {
        objectName: "caption"
        width: field.width
        text: field.caption
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 12
        font.weight: 500
        elide: Text.ElideRight
    }
    Item {
        id: holder
        width: field.width
        implicitHeight: childrenRect.height
        height: implicitHeight
    }
    Text {
        objectName: "hint"
        visible: field.hint !== ""
        width: field.width
        text: field.hint
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        lineHeight: 1.3
        wrapMode: Text.Wrap
    }
}
