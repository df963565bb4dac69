// The group "Proxies by Domain": each rule's domain, mode and, for a proxy of its own, its
// address, then the add row. Leaving a field or pressing Return writes; so do a new mode and
// a removal.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Components
import Wendloft.Settings

SettingsGroup {
    id: group
    property SettingsBridge page
    readonly property ProxyRulesEditor editor: ProxyRulesEditor { page: group.page }

    objectName: "proxy-rules"
    title: Texts.t("settings.proxy_rules")
    note: Texts.t("settings.proxy_rules.note")

    Repeater {
        model: group.editor.rows
        delegate: Column {
            id: rule
            required property int index
            required property string domain
            required property string url
            required property int mode
            readonly property string prefix: "rule" + index + "-"

            width: group.width

            Column {
                x: 14
                width: rule.width - 28
                topPadding: 10
                bottomPadding: 10
                spacing: 8

                RowLayout {
                    width: parent.width
                    spacing: 8
                    LineField {
                        id: domainField
                        Layout.fillWidth: true
                        Layout.minimumWidth: 120
                        key: rule.prefix + "domain"
                        text: rule.domain
                        placeholder: Texts.t("settings.proxy_rules.domain.placeholder")
                        label: Texts.t("settings.proxy_rules.domain")
                        onTyped: t => group.editor.typeDomain(rule.index, t)
                        onFocusMoved: f => group.editor.domainFocus(rule.index, f, false)
                        onSubmitted: group.editor.domainFocus(rule.index, true, true)
                        Component.onCompleted: if (group.editor.takeFocus(rule.index)) domainField.focusField()
                    }
                    SegmentedControl {
                        key: rule.prefix + "mode"
                        label: Texts.t("settings.proxy_rules.mode")
                        segments: [Texts.t("settings.proxy_rules.direct"), Texts.t("settings.proxy_rules.system"),
                            Texts.t("settings.proxy_rules.custom")]
                        current: rule.mode
                        onPicked: i => group.editor.setMode(rule.index, i)
                    }
                    MoveButton {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        key: rule.prefix + "remove"
                        icon: "Trash"
                        label: Texts.t("settings.proxy_rules.remove")
                        onClicked: group.editor.remove(rule.index)
                    }
                }
                LineField {
                        visible: rule.mode === 2
                        width: parent.width
                        key: visible ? rule.prefix + "url" : ""
                        text: rule.url
                        placeholder: Texts.t("settings.proxy_rules.url.placeholder")
                        label: Texts.t("settings.proxy.url")
                        onTyped: t => group.editor.typeURL(rule.index, t)
                        onFocusMoved: f => group.editor.urlFocus(rule.index, f, false)
                        onSubmitted: group.editor.urlFocus(rule.index, true, true)
                }
            }
            SettingsDivider {}
        }
    }
    AddRow {
        key: "rule-add"
        label: Texts.t("settings.proxy_rules.add")
        emptyLine: group.editor.empty ? Texts.t("settings.proxy_rules.empty") : ""
        onClicked: group.editor.add()
    }
}
