// The More menu's surface: a blur of what lies behind it under the window colour at 0.8,
// rounded, framed and shadowed.
import QtQuick
import Qt5Compat.GraphicalEffects
import Wendloft.Theme

Item {
    id: backdrop
    // The item whose picture shows, blurred, through the menu.
    property Item behind
    readonly property point origin: visible && behind ? mapToItem(behind, 0, 0) : Qt.point(0, 0)

    Rectangle {
        id: shape
        anchors.fill: parent
        radius: 12
        color: "black"
        visible: false
    }
    // A glow a little inside the box and lower stands for its shadow: drawn by a fixed shader,
    // where a blurred shadow would build and compile one at run time.
    RectangularGlow {
        x: shape.x + 4
        y: shape.y + 10
        width: shape.width - 8
        height: shape.height - 4
        glowRadius: 13
        spread: 0.1
        cornerRadius: 12 + glowRadius
        color: Qt.rgba(0, 0, 0, 46 / 255)
    }
    ShaderEffectSource {
        id: copy
        anchors.fill: parent
        sourceItem: backdrop.behind
        sourceRect: Qt.rect(backdrop.origin.x, backdrop.origin.y, backdrop.width, backdrop.height)
        live: backdrop.visible
        visible: false
    }
    FastBlur {
        id: blur
        anchors.fill: parent
        source: copy
        radius: 30
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        source: blur
        maskSource: shape
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.fade(Theme.window, 0.8)
        border.width: 1
        border.color: Theme.border
    }
}
