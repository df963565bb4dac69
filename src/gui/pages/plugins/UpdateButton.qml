// The button that opens the install sheet on a plugin's update from the repository; disabled
// while an operation on the plugin runs or a sheet is open.
import QtQuick
import Wendloft.Theme
import Wendloft.Pages.Plugins

Rectangle {
    id: button
    property string pluginId
    property string pluginName
    property string version
    // "update-" on installed cards, "market-update-" on market cards.
    property string keyPrefix: "update-"
    readonly property bool hovered: mouse.containsMouse
    readonly property alias text: label.text

    objectName: keyPrefix + pluginId
    enabled: !Plugins.updateDisabled(Plugins.revision, pluginId)
    opacity: enabled ? 1 : 0.55
    implicitWidth: label.implicitWidth + 22
    implicitHeight: 28
    radius: 8
    color: Theme.fade(Theme.brand, hovered && enabled ? 0.22 : 0.13)
    Accessible.role: Accessible.Button
    Accessible.name: Plugins.updateLabel(pluginName, version)

    Text {
        id: label
        anchors.centerIn: parent
        text: Plugins.updateText(button.version)
        textFormat: Text.PlainText
        color: Theme.brand
        font.pixelSize: 12
        font.weight: 600
        wrapMode: Text.NoWrap
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: Plugins.openInstallFrom(button.pluginId)
    }
}
