// The Downloads pane: the save folder and the signature check, the after-download steps,
// adding downloads, the remembered methods and the plugins' debug switch.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: pane
    property SettingsBridge page

    spacing: 20

    Basics {
        id: basics
        page: pane.page
    }

    SettingsGroup {
        objectName: "group-save"
        width: pane.width
        LeadRow {
            id: saveRow
            title: Texts.t("settings.save_dir")
            Row {
                spacing: 10
                TextMetrics {
                    id: saveTitle
                    font.pixelSize: 13
                    text: saveRow.title
                }
                // The folder gives way first: the title and the button keep their room.
                TextEdit {
                    objectName: "save-dir"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth,
                                                saveRow.width - 28 - 16 - 10 - choose.width - saveTitle.advanceWidth - 4))
                    text: basics.saveDir
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    clip: true
                    color: Theme.muted
                    selectionColor: Theme.fade(Theme.accent, 0.35)
                    font.pixelSize: 12
                }
                RowButton {
                    id: choose
                    anchors.verticalCenter: parent.verticalCenter
                    key: "choose"
                    text: Texts.t("settings.choose")
                    onClicked: basics.chooseSaveDir()
                }
            }
        }
        SettingsDivider {}
        SwitchRow {
            key: "verify-signatures"
            title: Texts.t("settings.verify_signatures")
            hint: Texts.t("settings.verify_signatures.hint")
            checked: basics.verifySignatures
            onToggled: on => basics.setVerifySignatures(on)
        }
    }

    PostSteps {
        width: pane.width
        page: pane.page
    }

    SettingsGroup {
        objectName: "group-adding"
        width: pane.width
        title: Texts.t("settings.section.adding")
        Column {
            visible: basics.prefsShown
            width: parent ? parent.width : 0
            SwitchRow {
                key: basics.prefsShown ? "clipboard" : ""
                title: Texts.t("settings.clipboard")
                hint: Texts.t("settings.clipboard.hint")
                checked: basics.clip
                onToggled: on => basics.setClip(on)
            }
            Column {
                visible: basics.clip
                width: parent.width
                SettingsDivider {}
                LeadRow {
                    objectName: "clip-sites-row"
                    title: Texts.t("settings.clipboard.sites")
                    hint: Texts.t("settings.clipboard.sites.hint")
                    LineField {
                        key: basics.clip ? "clip-sites" : ""
                        implicitWidth: 220
                        text: basics.sites
                        placeholder: Texts.t("settings.clipboard.sites.placeholder")
                        label: Texts.t("settings.clipboard.sites")
                        onTyped: t => basics.typeSites(t)
                        onSubmitted: basics.typeSites(basics.sites)
                    }
                }
            }
            SettingsDivider {}
        }
        LeadRow {
            title: Texts.t("settings.methods.choose")
            hint: Texts.t("settings.methods.choose.hint")
            SegmentedControl {
                key: "auto-choose"
                label: Texts.t("settings.methods.choose")
                segments: [Texts.t("settings.methods.list"), Texts.t("settings.methods.auto")]
                current: basics.autoChoose
                onPicked: i => basics.setAutoChoose(i)
            }
        }
    }

    SettingsGroup {
        objectName: "group-methods"
        width: pane.width
        title: Texts.t("settings.section.methods")
        Repeater {
            model: basics.methods
            delegate: Column {
                id: method
                required property int index
                required property string site
                required property string name
                width: pane.width
                SettingsDivider { visible: method.index > 0 }
                LeadRow {
                    objectName: "method-" + method.site
                    title: method.site
                    hint: method.name
                    RowButton {
                        key: "forget-" + method.site
                        text: Texts.t("settings.methods.forget")
                        onClicked: basics.forget(method.site)
                    }
                }
            }
        }
        Text {
            objectName: "methods-none"
            visible: basics.noMethods
            width: pane.width
            topPadding: 12
            bottomPadding: 12
            leftPadding: 14
            rightPadding: 14
            text: Texts.t("settings.methods.none")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    SettingsGroup {
        objectName: "group-plugins"
        width: pane.width
        title: Texts.t("settings.section.plugins")
        SwitchRow {
            key: "plugin-debug"
            title: Texts.t("settings.plugin_debug")
            hint: Texts.t("settings.plugin_debug.hint")
            checked: basics.pluginDebug
            onToggled: on => basics.setPluginDebug(on)
        }
    }
}
