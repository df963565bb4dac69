// The dialog's panel box: radius 16 with a border, and where the scene graph has shaders a
// shadow and a blur of what lies behind the panel.
import QtQuick
import Qt5Compat.GraphicalEffects
import Wendloft.Theme
import Wendloft.Components

Item {
    id: panelBox
    objectName: "add-panel-box"
    property bool frosted: false
    // What the blur shows, and where the panel stands over it.
    property Item behind: null
    property point at: Qt.point(0, 0)

    Accessible.role: Accessible.Dialog
    Accessible.name: Texts.t("add.label")

    // A glow a little inside the box and lower stands for its shadow: drawn by a fixed shader,
    // where a blurred shadow would build and compile one at run time.
    RectangularGlow {
        x: box.x + 4
        y: box.y + 12
        width: box.width - 8
        height: box.height - 4
        visible: panelBox.frosted
        glowRadius: 18
        spread: 0.1
        cornerRadius: 16 + glowRadius
        color: Qt.rgba(0, 0, 0, 0.2)
    }
    Rectangle {
        id: box
        anchors.fill: parent
        radius: 16
        color: Theme.window
        border.width: 1
        border.color: Theme.border
    }
    Item {
        id: frost
        anchors.fill: parent
        anchors.margins: 1
        visible: panelBox.frosted
        ShaderEffectSource {
            id: seen
            anchors.fill: parent
            visible: false
            sourceItem: panelBox.behind
            sourceRect: Qt.rect(panelBox.at.x + 1, panelBox.at.y + 1, frost.width, frost.height)
            live: true
        }
        FastBlur {
            id: blurred
            anchors.fill: parent
            source: seen
            radius: 24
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
