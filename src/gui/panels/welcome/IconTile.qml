// A 36 by 36 tile in the brand tint holding an 18 by 18 icon in the brand colour.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: tile
    property string icon

    implicitWidth: 36
    implicitHeight: 36
    radius: 10
    color: Theme.fade(Theme.brand, 0.12)
    Image {
        anchors.centerIn: parent
        width: 18
        height: 18
        sourceSize.width: 36
        sourceSize.height: 36
        visible: tile.icon !== ""
        source: tile.icon !== "" ? Theme.icon(tile.icon, Theme.brand) : ""
    }
}
