// The drawer's box: radius 16 in the window colour and, where the scene graph has shaders, a
// shadow and a blur of what lies behind the drawer.
import QtQuick
import Wendloft.Theme

Item {
    id: drawerBox
    property bool frosted: false
    // What the blur shows, and where the drawer stands over it.
    property Item behind: null
    property point at: Qt.point(0, 0)

    BoxShadow {
        target: box
        visible: drawerBox.frosted
        corner: 16
        blur: 40
        offsetY: 16
        color: Qt.rgba(0, 0, 0, 56 / 255)
    }
    Rectangle {
        id: box
        anchors.fill: parent
        radius: 16
        color: Theme.window
    }
    Frost {
        id: frost
        anchors.fill: parent
        anchors.margins: 1
        visible: drawerBox.frosted
        sourceItem: drawerBox.behind
        sourceRect: Qt.rect(drawerBox.at.x + 1, drawerBox.at.y + 1, frost.width, frost.height)
        radius: 30
        corner: 15
    }
}
