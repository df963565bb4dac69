// The dialog's panel box: radius 16 with a border, and where the scene graph has shaders a
// shadow and a blur of what lies behind the panel.
import QtQuick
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

    BoxShadow {
        target: box
        visible: panelBox.frosted
        corner: 16
        blur: 36
        offsetY: 10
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
    Frost {
        id: frost
        anchors.fill: parent
        anchors.margins: 1
        visible: panelBox.frosted
        sourceItem: panelBox.behind
        sourceRect: Qt.rect(panelBox.at.x + 1, panelBox.at.y + 1, frost.width, frost.height)
        radius: 24
        corner: 15
    }
}
