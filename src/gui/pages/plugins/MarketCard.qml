// One plugin of the official repository: the head opens its drawer when installed, else the
// install sheet; the footer holds its permission summary and an install or update button, the
// Installed mark or the program version it needs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

CardBox {
    id: card
    // The entry's map (EntryMap).
    required property var entry
    readonly property string pluginId: entry.id

    objectName: "official-" + pluginId
    selected: entry.selected

    CardHead {
        objectName: "market-open-" + card.pluginId
        Layout.fillWidth: true
        Layout.fillHeight: true
        enabled: !card.entry.headDisabled
        pluginId: card.pluginId
        name: card.entry.name
        icon: card.entry.icon
        official: true
        bundled: false
        text: card.entry.description
        textColor: Theme.muted
        onClicked: Plugins.openEntry(card.pluginId)

        Text {
            objectName: "version"
            anchors.verticalCenter: parent.verticalCenter
            text: "v" + card.entry.version
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            wrapMode: Text.NoWrap
        }
    }
    CardFoot {
        Layout.fillWidth: true
        Text {
            id: summary
            objectName: "permission-summary"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: card.entry.summary
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            elide: Text.ElideRight
            maximumLineCount: 1
            HoverHandler { id: summaryHover }
            ToolTip.visible: summaryHover.hovered && text !== ""
            ToolTip.text: text
        }
        UpdateButton {
            visible: card.entry.foot === "update"
            pluginId: card.pluginId
            pluginName: card.entry.name
            version: card.entry.version
            keyPrefix: "market-update-"
        }
        Row {
            objectName: "installed-mark"
            visible: card.entry.foot === "installed"
            spacing: 5
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 13
                height: 13
                sourceSize.width: 26
                sourceSize.height: 26
                source: Theme.icon("Check", Theme.muted)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.t("plugins.market.installed")
                color: Theme.muted
                font.pixelSize: 12
                font.weight: 500
                wrapMode: Text.NoWrap
            }
        }
        Tag {
            objectName: "incompatible"
            visible: card.entry.foot === "incompatible"
            text: card.entry.incompatibleText
            textColor: Theme.muted
            background: Theme.fade(Theme.text, 0.06)
        }
        PageButton {
            objectName: "get-" + card.pluginId
            visible: card.entry.foot === "install"
            enabled: !card.entry.installDisabled
            implicitHeight: 28
            text: Texts.t("plugins.official.install")
            Accessible.name: card.entry.installLabel
            onClicked: Plugins.installEntry(card.pluginId)
        }
    }
}
