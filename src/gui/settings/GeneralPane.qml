// The General pane: the look and the language, then the desktop program's switches for the
// system, notifications and privacy. Every control writes its preference at once.
import QtQuick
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
        objectName: "group-look"
        width: pane.width
        LeadRow {
            title: Texts.t("settings.appearance")
            SegmentedControl {
                key: "look"
                label: Texts.t("settings.appearance")
                segments: [Texts.t("settings.appearance.system"), Texts.t("settings.appearance.light"),
                    Texts.t("settings.appearance.dark")]
                current: basics.look
                onPicked: i => basics.setLook(i)
            }
        }
        SettingsDivider {}
        LeadRow {
            title: Texts.t("settings.language")
            SegmentedControl {
                key: "lang"
                label: Texts.t("settings.language")
                segments: [Texts.t("settings.language.system"), Texts.t("settings.language.zh-CN"),
                    Texts.t("settings.language.en")]
                current: basics.lang
                onPicked: i => basics.setLang(i)
            }
        }
    }

    SettingsGroup {
        objectName: "group-system"
        width: pane.width
        title: Texts.t("settings.section.system")
        SwitchRow {
            key: "login"
            title: Texts.t("settings.login")
            checked: basics.login
            onToggled: on => basics.setLogin(on)
        }
        SettingsDivider {}
        SwitchRow {
            key: "awake"
            title: Texts.t("settings.awake")
            hint: Texts.t("settings.awake.hint")
            checked: basics.awake
            onToggled: on => basics.setAwake(on)
        }
    }

    SettingsGroup {
        objectName: "group-notices"
        width: pane.width
        title: Texts.t("settings.section.notices")
        SwitchRow {
            key: "notify"
            title: Texts.t("settings.notify")
            checked: basics.notify
            onToggled: on => basics.setNotify(on)
        }
        SettingsDivider {}
        SwitchRow {
            key: "capsule"
            title: Texts.t("settings.capsule")
            hint: basics.capsuleHint
            checked: basics.capsule
            onToggled: on => basics.setCapsule(on)
        }
    }

    SettingsGroup {
        objectName: "group-privacy"
        width: pane.width
        title: Texts.t("settings.section.privacy")
        SwitchRow {
            key: "analytics"
            title: Texts.t("settings.analytics")
            hint: Texts.t("settings.analytics.hint")
            checked: basics.stats
            onToggled: on => basics.setStats(on)
        }
    }
}
