// A card's footer row under a 1-pixel line; the children given here are laid out left to right.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Item {
    id: foot
    objectName: "cardFoot"
    default property alias content: row.data

    implicitHeight: 46

    Rectangle {
        width: foot.width
        height: 1
        color: Theme.border
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.leftMargin: 14
        anchors.rightMargin: 12
        spacing: 8
    }
}
