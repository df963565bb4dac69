// A card's settings button: opens the plugin's drawer on its settings. A dot marks a required
// setting that is empty.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Pages.Plugins

Rectangle {
    id: button
    property string pluginId
    property string label
    property bool missing
    readonly property bool hovered: mouse.containsMouse

    objectName: "settings-" + pluginId
    implicitWidth: 30
    implicitHeight: 30
    radius: 8
    color: hovered ? Theme.hover : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered
    ToolTip.text: Plugins.text("plugins.settings.title")

    Image {
        anchors.centerIn: parent
        width: 16
        height: 16
        sourceSize.width: 32
        sourceSize.height: 32
        source: Theme.icon("Gear", button.hovered ? Theme.text : Theme.muted)
    }
    Rectangle {
        objectName: "missingDot"
        visible: button.missing
        x: parent.width - 5 - width
        y: 5
        width: 7
        height: 7
        radius: 3.5
        color: Theme.warning
        border.width: 1.5
        border.color: Theme.surface
        Accessible.role: Accessible.Graphic
        Accessible.name: Plugins.text("plugins.settings.missing.title")
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: Plugins.showSettings(button.pluginId)
    }
}
