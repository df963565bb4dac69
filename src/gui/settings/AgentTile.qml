// An agent's logo tile, 32 by 32: a logo that fills the tile carries its own background;
// the others sit at 20 by 20 on a faint tile, drawn in the text colour when they have one
// colour only.
import QtQuick
import Wendloft.Theme
import Wendloft.Settings

Rectangle {
    id: tile
    property AiTools ai
    property string agent
    property bool logo
    property bool filled
    property bool tinted

    objectName: "agent-" + agent
    implicitWidth: 32
    implicitHeight: 32
    radius: 8
    clip: true
    color: filled ? "transparent" : Theme.fade(Theme.text, 0.05)
    border.width: filled ? 0 : 1
    border.color: Theme.border

    Image {
        objectName: "logo"
        visible: tile.logo
        anchors.centerIn: parent
        width: tile.filled ? 32 : 20
        height: width
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: tile.logo && tile.ai ? tile.ai.logo(tile.agent, tile.tinted ? Theme.text : "#000000") : ""
    }
}
