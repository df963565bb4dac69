// The seal that follows an official plugin's name; its tooltip tells a plugin that ships with
// the program from others.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Pages.Plugins

Item {
    id: mark
    objectName: "officialMark"
    // The plugin ships with the program.
    property bool bundled
    readonly property string tip: Plugins.text(bundled ? "plugins.bundled.hint" : "plugins.section.official")

    implicitWidth: 15
    implicitHeight: 15
    Accessible.role: Accessible.Graphic
    Accessible.name: Plugins.text("plugins.section.official")
    ToolTip.visible: hover.hovered
    ToolTip.text: tip

    Image {
        anchors.fill: parent
        sourceSize.width: 30
        sourceSize.height: 30
        source: Theme.icon("Verified", Theme.brand)
    }
    HoverHandler { id: hover }
}
