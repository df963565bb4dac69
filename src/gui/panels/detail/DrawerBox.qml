// The drawer's box: radius 16 in the window colour and, where the scene graph has shaders, a
// shadow and a blur of what lies behind the drawer.
import QtQuick
import Qt5Compat.GraphicalEffects
import Wendloft.Theme

Item {
    id: drawerBox
    property bool frosted: false
    // What the blur shows, and where the drawer stands over it.
    property Item behind: null
    property point at: Qt.point(0, 0)

    // A glow a little inside the box and lower stands for its shadow: drawn by a fixed shader,
    // where a blurred shadow would build and compile one at run time.
    RectangularGlow {
        x: box.x + 4
        y: box.y + 18
        width: box.width - 8
        height: box.height - 4
        visible: drawerBox.frosted
        glowRadius: 22
        spread: 0.1
        cornerRadius: 16 + glowRadius
        color: Qt.rgba(0, 0, 0, 56 / 255)
    }
    Rectangle {
        id: box
        anchors.fill: parent
        radius: 16
        color: Theme.window
    }
    Item {
        id: frost
        anchors.fill: parent
        anchors.margins: 1
        visible: drawerBox.frosted
        ShaderEffectSource {
            id: seen
            anchors.fill: parent
            visible: false
            sourceItem: drawerBox.behind
            sourceRect: Qt.rect(drawerBox.at.x + 1, drawerBox.at.y + 1, frost.width, frost.height)
            live: true
        }
        FastBlur {
            id: blurred
            anchors.fill: parent
            source: seen
            radius: 30
            visible: false
        }
        Rectangle {
            id: shape
            anchors.fill: parent
            radius: 15
            visible: false
        }
        OpacityMask {
            anchors.fill: parent
            source: blurred
            maskSource: shape
        }
    }
}
