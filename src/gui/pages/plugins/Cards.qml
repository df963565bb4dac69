// A responsive grid of plugin cards: as many columns of at least 290 pixels (and a gap of 12)
// as its width allows, at least one; two while its width is not known yet. The cards of a
// row share its height: a delegate fills it with Layout.fillHeight and takes cellWidth.
import QtQuick
import QtQuick.Layouts
import Wendloft.Pages.Plugins

Item {
    id: cards
    objectName: "cards"
    property alias model: repeater.model
    property alias delegate: repeater.delegate
    readonly property int columnCount: Plugins.columns(width)
    readonly property real cellWidth: Math.max(0, (width - (columnCount - 1) * grid.columnSpacing) / columnCount)

    implicitHeight: grid.implicitHeight

    GridLayout {
        id: grid
        width: cards.width
        columns: cards.columnCount
        columnSpacing: 12
        rowSpacing: 12
        Repeater { id: repeater }
    }
}
