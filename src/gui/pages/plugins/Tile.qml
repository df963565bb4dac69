// A plugin's square tile: its icon, or its initial on a ground of the colour its ID picks.
import QtQuick
import Wendloft.Theme
import Wendloft.Pages.Plugins

Rectangle {
    id: tile
    objectName: "tile"
    property string pluginId
    property string name
    // The icon's image source (Plugins.iconSource, or the "icon" of a plugin's map); empty
    // draws the initial.
    property string icon
    property int size: 40
    readonly property bool pictured: icon !== "" && picture.status !== Image.Error
    readonly property color tone: Plugins.tileColor(pluginId)
    readonly property alias initial: letter.text

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    radius: size * 0.25
    color: pictured ? "transparent" : Theme.fade(tone, 0.16)

    Image {
        id: picture
        objectName: "picture"
        anchors.fill: parent
        visible: tile.pictured
        source: tile.icon
        // Drawn at twice the size for sharp edges; the provider rounds the corners.
        sourceSize.width: tile.size * 2
        sourceSize.height: tile.size * 2
        smooth: true
        mipmap: true
    }
    Text {
        id: letter
        objectName: "initial"
        anchors.centerIn: parent
        visible: !tile.pictured
        text: Plugins.initial(tile.name)
        textFormat: Text.PlainText
        color: tile.tone
        font.pixelSize: Math.round(tile.size * 0.42)
        font.weight: 700
    }
}
