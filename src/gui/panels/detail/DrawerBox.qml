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

    DropShadow {
        anchors.fill: box
        source: box
        visible: drawerBox.frosted
        horizontalOffset: 0
        verticalOffset: 16
        radius: 48
        samples: 49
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
