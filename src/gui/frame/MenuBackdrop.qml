// The More menu's surface: a blur of what lies behind it under the window colour at 0.8,
// rounded, framed and shadowed.
import QtQuick
import Wendloft.Theme

Item {
    id: backdrop
    // The item whose picture shows, blurred, through the menu.
    property Item behind
    readonly property point origin: visible && behind ? mapToItem(behind, 0, 0) : Qt.point(0, 0)

    BoxShadow {
        target: face
        corner: 12
        blur: 26
        offsetY: 8
        color: Qt.rgba(0, 0, 0, 46 / 255)
    }
    Frost {
        anchors.fill: parent
        sourceItem: backdrop.behind
        sourceRect: Qt.rect(backdrop.origin.x, backdrop.origin.y, backdrop.width, backdrop.height)
        live: backdrop.visible
        radius: 30
        corner: 12
    }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: 12
        color: Theme.fade(Theme.window, 0.8)
        border.width: 1
        border.color: Theme.border
    }
}
