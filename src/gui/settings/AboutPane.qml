// The About pane: the name and version beside the logo, software update, the secret-store
// note, diagnostics and the copyright line.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: pane
    property SettingsBridge page

    spacing: 20

    Integrations {
        id: links
        page: pane.page
    }

    Row {
        objectName: "about-head"
        spacing: 16
        Rectangle {
            objectName: "about-tile"
            anchors.verticalCenter: parent.verticalCenter
            width: 64
            height: 64
            radius: 16
            color: Theme.fade(Theme.brand, 0.12)
            Image {
                anchors.centerIn: parent
                width: 40
                height: 40
                sourceSize.width: 80
                sourceSize.height: 80
                source: Theme.logo()
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, pane.width - 64 - 16)
            spacing: 4
            Text {
                objectName: "about-name"
                text: "Wendloft"
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 18
                font.weight: 600
            }
            Text {
                objectName: "about-tagline"
                width: parent.width
                text: Texts.t("settings.about.tagline")
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            TextEdit {
                objectName: "about-version"
                visible: links.version !== ""
                text: Texts.fill("settings.about.version", {Version: links.version})
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                color: Theme.muted
                selectionColor: Theme.fade(Theme.accent, 0.35)
                font.pixelSize: 12
            }
        }
    }

    SettingsGroup {
        objectName: "group-updates"
        visible: links.updatesShown || links.autoUpdateShown
        width: pane.width
        LeadRow {
            visible: links.updatesShown
            title: Texts.t("settings.about.updates")
            hint: Texts.t("settings.about.updates.hint")
            RowButton {
                key: "check-updates"
                text: Texts.t("settings.about.updates.button")
                onClicked: links.checkForUpdates()
            }
        }
        SettingsDivider { visible: links.updatesShown && links.autoUpdateShown }
        SwitchRow {
            visible: links.autoUpdateShown
            key: "updates"
            title: Texts.t("settings.updates")
            checked: links.autoUpdate
            onToggled: on => links.setAutoUpdate(on)
        }
    }

    SecretNote {
        width: pane.width
        page: pane.page
    }

    SettingsGroup {
        objectName: "group-diagnostics"
        visible: links.logsShown || links.exportShown
        width: pane.width
        DiagnosticsRow { page: pane.page }
    }

    Text {
        objectName: "copyright"
        visible: links.copyright !== ""
        x: 4
        width: pane.width - 8
        text: links.copyright
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
}
