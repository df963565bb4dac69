// The Command Line pane: installing wend, the common commands and the local connection.
pragma ComponentBehavior: Bound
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

    SettingsGroup {
        objectName: "group-cli-install"
        visible: links.installShown
        width: pane.width
        note: links.cliNote
        LeadRow {
            title: Texts.t("settings.cli.install")
            hint: Texts.t("settings.cli.install.hint")
            RowButton {
                key: "install-cli"
                text: Texts.t("settings.cli.install.button")
                onClicked: links.installCLI()
            }
        }
    }

    SettingsGroup {
        objectName: "group-commands"
        width: pane.width
        title: Texts.t("settings.cli")
        Column {
            width: parent ? parent.width : 0
            topPadding: 12
            bottomPadding: 12
            leftPadding: 14
            rightPadding: 14
            spacing: 8
            Repeater {
                model: [
                    {label: "settings.cli.add", command: "wend add <URL>"},
                    {label: "settings.cli.list", command: "wend ls"},
                    {label: "settings.cli.pause", command: "wend pause --all"},
                    {label: "settings.cli.help", command: "wend help"}
                ]
                delegate: Row {
                    id: line
                    required property var modelData
                    required property int index
                    objectName: "command-" + index
                    spacing: 12
                    Text {
                        objectName: "label"
                        width: 120
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.t(line.modelData.label)
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    TextEdit {
                        objectName: "command"
                        width: Math.max(0, pane.width - 28 - 120 - 12)
                        anchors.verticalCenter: parent.verticalCenter
                        text: line.modelData.command
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        clip: true
                        color: Theme.text
                        selectionColor: Theme.fade(Theme.accent, 0.35)
                        font.pixelSize: 12
                        font.family: "monospace"
                    }
                }
            }
        }
    }

    LocalGroup {
        visible: links.localShown
        width: pane.width
        page: pane.page
    }
}
