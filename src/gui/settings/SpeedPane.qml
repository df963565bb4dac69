// The Speed pane: downloads at once, the threads of a task and the speed limit, then the
// scheduled limits.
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
        objectName: "group-speed"
        width: pane.width
        LeadRow {
            title: Texts.t("settings.max_active")
            NumberField {
                key: "active"
                label: Texts.t("settings.max_active")
                value: basics.maxActive
                minimum: 1
                maximum: 20
                step: 1
                onEdited: v => basics.setMaxActive(v)
            }
        }
        SettingsDivider {}
        LeadRow {
            objectName: "conns-row"
            title: Texts.t("settings.connections")
            hint: Texts.t(basics.custom === 1 ? "settings.connections.hint" : "settings.connections.smart.hint")
            Row {
                spacing: 12
                NumberField {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: basics.custom === 1
                    key: visible ? "conns" : ""
                    label: Texts.t("settings.connections")
                    value: basics.conns
                    minimum: 1
                    maximum: 64
                    step: 1
                    onEdited: v => basics.setConns(v)
                }
                SegmentedControl {
                    anchors.verticalCenter: parent.verticalCenter
                    key: "conns-mode"
                    label: Texts.t("settings.connections")
                    segments: [Texts.t("settings.connections.smart"), Texts.t("settings.connections.custom")]
                    current: basics.custom
                    onPicked: i => basics.setCustom(i)
                }
            }
        }
        SettingsDivider {}
        LeadRow {
            key: "limit-on"
            title: Texts.t("settings.limit")
            hint: Texts.t("settings.limit.hint")
            onTextClicked: basics.setLimitOn(!basics.limitOn)
            Row {
                spacing: 12
                NumberField {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: basics.limitOn
                    key: visible ? "limit" : ""
                    label: Texts.t("settings.limit")
                    unit: Texts.t("settings.limit.unit")
                    value: basics.limitMB
                    minimum: 0.1
                    maximum: 10000
                    step: 0.5
                    onEdited: v => basics.setLimitMB(v)
                }
                SettingsToggle {
                    anchors.verticalCenter: parent.verticalCenter
                    key: "limit-on"
                    label: Texts.t("settings.limit")
                    checked: basics.limitOn
                    onToggled: on => basics.setLimitOn(on)
                }
            }
        }
    }

    SpeedSchedule {
        width: pane.width
        page: pane.page
    }
}
