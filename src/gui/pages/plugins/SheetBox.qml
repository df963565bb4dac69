// The panel of a plugin sheet: rounded, framed, on a soft shadow.
import QtQuick
import Wendloft.Theme

Item {
    Rectangle {
        id: shape
        anchors.fill: parent
        radius: 16
        color: "black"
        visible: false
    }
    // The box's shadow.
    BoxShadow {
        target: shape
        corner: 16
        blur: 36
        offsetY: 10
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
