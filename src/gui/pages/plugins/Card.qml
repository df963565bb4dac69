// One installed plugin's card: the head opens its drawer; the footer holds its status, an
// update button, the settings button and the enable switch.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

CardBox {
    id: card
    // The plugin's map (PluginMap).
    required property var plugin
    readonly property string pluginId: plugin.id

    objectName: "card-" + pluginId
    selected: plugin.selected

    CardHead {
        objectName: "open-" + card.pluginId
        Layout.fillWidth: true
        Layout.fillHeight: true
        pluginId: card.pluginId
        name: card.plugin.name
        icon: card.plugin.icon
        official: card.plugin.official
        bundled: card.plugin.bundled
        dim: !card.plugin.enabled
        text: card.plugin.text
        textColor: Theme[card.plugin.textTone]
        onClicked: Plugins.detail = card.pluginId

        Text {
            objectName: "version"
            anchors.verticalCenter: parent.verticalCenter
            text: "v" + card.plugin.version
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            wrapMode: Text.NoWrap
        }
        BadgeTag {
            objectName: "badge"
            anchors.verticalCenter: parent.verticalCenter
            badge: card.plugin.official ? "" : card.plugin.badge
        }
        Tag {
            objectName: "unsigned"
            anchors.verticalCenter: parent.verticalCenter
            visible: card.plugin.unsigned
            text: Plugins.text("plugins.source.unsigned")
            textColor: Theme.muted
            background: Theme.fade(Theme.text, 0.06)
        }
    }
    CardFoot {
        Layout.fillWidth: true
        PluginStatusPill { status: card.plugin.status }
        Item { Layout.fillWidth: true }
        UpdateButton {
            visible: card.plugin.update !== ""
            pluginId: card.pluginId
            pluginName: card.plugin.name
            version: card.plugin.update
            keyPrefix: "update-"
        }
        SettingsButton {
            visible: card.plugin.hasSettings
            pluginId: card.pluginId
            label: card.plugin.settingsLabel
            missing: card.plugin.missing
        }
        EnableSwitch {
            objectName: "switch-" + card.pluginId
            checked: card.plugin.enabled
            enabled: !card.plugin.busy
            label: card.plugin.switchLabel
            onToggled: on => Plugins.setPlugin(card.pluginId, on)
        }
    }
}
