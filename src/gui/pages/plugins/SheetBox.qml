// The panel of a plugin sheet: rounded, framed, on a soft shadow.
import QtQuick
import Wendloft.Theme

Item {
    BoxShadow {
        target: face
        corner: 16
        blur: 36
        offsetY: 10
        color: Qt.rgba(0, 0, 0, 64 / 255)
    }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
    }
}
