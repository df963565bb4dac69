// A divider line between rows, inset from the left.
import QtQuick
import Wendloft.Theme

Item {
    property real inset: 14
    width: parent ? parent.width : 0
    height: 1
    Rectangle {
        x: parent.inset
        width: parent.width - parent.inset
        height: 1
        color: Theme.border
    }
}
