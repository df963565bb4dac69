// A card's box; the caller adds the head and the footer. While the pointer is over it, the
// page's overCard is set.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Pages.Plugins

Rectangle {
    id: box
    objectName: "cardBox"
    property Page page
    property bool selected
    readonly property bool hovered: hover.hovered
    readonly property color borderColor: selected ? Theme.fade(Theme.brand, 0.7)
                                                  : (hovered ? Theme.fade(Theme.text, 0.18) : Theme.border)
    default property alias content: column.data

    implicitHeight: column.implicitHeight
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: borderColor

    onHoveredChanged: if (page !== null) page.overCard = hovered

    HoverHandler { id: hover }
    // The head grows to fill a box taller than its content; the footer stays at the bottom.
    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
    }
}
