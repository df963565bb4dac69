// The panel of a plugin sheet: rounded, framed, on a soft shadow.
import QtQuick
import Qt5Compat.GraphicalEffects
import Wendloft.Theme

Item {
    Rectangle {
        id: shape
        anchors.fill: parent
        radius: 16
        color: "black"
        visible: false
    }
    DropShadow {
        anchors.fill: shape
        source: shape
        horizontalOffset: 0
        verticalOffset: 10
        radius: 40
        samples: 81
        spread: 0
        transparentBorder: true
        color: Qt.rgba(0, 0, 0, 64 / 255)
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
    }
}
