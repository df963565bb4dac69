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
    // A glow a little inside the box and lower stands for its shadow: drawn by a fixed shader,
    // where a blurred shadow would build and compile one at run time.
    RectangularGlow {
        x: shape.x + 4
        y: shape.y + 12
        width: shape.width - 8
        height: shape.height - 4
        glowRadius: 18
        spread: 0.1
        cornerRadius: 16 + glowRadius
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
