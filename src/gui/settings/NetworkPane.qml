// The Network pane: the proxy, the proxies by domain, the secret-store note, the pause on
// metered networks and BT's port and seeding time.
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
        objectName: "group-proxy"
        width: pane.width
        note: Texts.t("settings.proxy.hint")
        LeadRow {
            title: Texts.t("settings.proxy")
            SegmentedControl {
                key: "proxy"
                label: Texts.t("settings.proxy")
                segments: [Texts.t("settings.proxy.system"), Texts.t("settings.proxy.none"),
                    Texts.t("settings.proxy.custom")]
                current: basics.proxy
                onPicked: i => {
                    basics.setProxy(i)
                    // Choosing Custom puts the cursor in the address.
                    if (basics.customProxy)
                        address.focusField()
                }
            }
        }
        Column {
            id: custom
            visible: basics.customProxy
            width: parent ? parent.width : 0
            SettingsDivider {}
            LeadRow {
                objectName: "proxy-url-row"
                title: Texts.t("settings.proxy.url")
                hint: Texts.t("settings.proxy.url.hint")
                LineField {
                    id: address
                    key: custom.visible ? "proxy-url" : ""
                    implicitWidth: 220
                    text: basics.proxyURL
                    placeholder: Texts.t("settings.proxy.url.placeholder")
                    label: Texts.t("settings.proxy.url")
                    onTyped: t => basics.typeProxyURL(t)
                    onSubmitted: basics.submitProxyURL()
                }
            }
        }
    }

    ProxyRuleList {
        width: pane.width
        page: pane.page
    }

    SecretNote {
        width: pane.width
        page: pane.page
    }

    SettingsGroup {
        objectName: "group-metered"
        visible: basics.prefsShown
        width: pane.width
        SwitchRow {
            key: basics.prefsShown ? "metered" : ""
            title: Texts.t("settings.metered")
            hint: Texts.t("settings.metered.hint")
            checked: basics.metered
            onToggled: on => basics.setMetered(on)
        }
    }

    SettingsGroup {
        objectName: "group-bt"
        width: pane.width
        title: Texts.t("settings.section.bt")
        LeadRow {
            title: Texts.t("settings.bt_port")
            hint: Texts.t("settings.bt_port.hint")
            NumberField {
                key: "bt-port"
                label: Texts.t("settings.bt_port")
                value: basics.btPort
                minimum: 1024
                maximum: 65535
                step: 1
                onEdited: v => basics.setBTPort(v)
            }
        }
        SettingsDivider {}
        LeadRow {
            title: Texts.t("settings.seed")
            hint: Texts.t("settings.seed.hint")
            NumberField {
                key: "seed"
                label: Texts.t("settings.seed")
                unit: Texts.t("settings.seed.unit")
                value: basics.seed
                minimum: 0
                maximum: 1440
                step: 10
                onEdited: v => basics.setSeed(v)
            }
        }
    }
}
