// A framed card around rows, rounded 12.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: card
    default property alias content: column.data

    implicitHeight: column.implicitHeight + 2
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    clip: true

    Column {
        id: column
        x: 1
        y: 1
        width: card.width - 2
    }
}
