// A line of a task list: its content as wide as the list up to 1400, centred, 10 in from
// the sides (38 at the left when indented under a batch). It is as high as its content.
import QtQuick

Item {
    id: item
    default property alias content: box.data
    property bool indented: false
    readonly property real maxWidth: 1400
    readonly property real span: Math.min(width, maxWidth)

    implicitHeight: box.childrenRect.height

    Item {
        id: box
        objectName: "box"
        x: (item.width - item.span) / 2 + (item.indented ? 38 : 10)
        width: item.span - (item.indented ? 38 : 10) - 10
        height: item.height
    }
}
