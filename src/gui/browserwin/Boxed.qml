// A field's frame: 32 high, rounded, on the surface colour with a border; the field (a text
// input that takes the free width) goes inside.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Rectangle {
    id: box
    default property alias content: row.data
    // The border shows the focus of what is inside.
    property bool focused: false

    implicitHeight: 32
    implicitWidth: row.implicitWidth + 20
    radius: 8
    color: Theme.surface
    border.width: 1
    border.color: focused ? Theme.focus : Theme.border

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 6
    }
}
