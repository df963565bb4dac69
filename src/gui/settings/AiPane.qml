// The AI Tools pane: the agent skill for each known agent and for any folder, or the MCP
// settings with the two node settings for AI tools and, with a local server, MCP over HTTP.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Components
import Wendloft.Settings

Column {
    id: pane
    property SettingsBridge page

    spacing: 20

    AiTools {
        id: ai
        page: pane.page
        onToasted: text => Toasts.show(text)
    }

    SegmentedControl {
        key: "ai-way"
        label: Texts.t("settings.section.ai")
        segments: [Texts.t("settings.skills"), Texts.t("settings.mcp")]
        current: ai.way
        onPicked: i => ai.setWay(i)
    }

    SettingsGroup {
        objectName: "group-skills"
        visible: ai.way === 0
        width: pane.width
        note: Texts.t("settings.skills.note")

        Repeater {
            model: ai.agents
            delegate: Column {
                id: entry
                required property int index
                required property string key
                required property string name
                required property string subtitle
                required property string button
                required property bool logo
                required property bool filled
                required property bool tinted
                width: parent ? parent.width : 0
                SettingsDivider {
                    visible: entry.index > 0
                    inset: 58
                }
                AgentRow {
                    ai: ai
                    agent: entry.key
                    name: entry.name
                    subtitle: entry.subtitle
                    button: entry.button
                    logo: entry.logo
                    filled: entry.filled
                    tinted: entry.tinted
                }
            }
        }
        SettingsDivider {}
        LeadRow {
            title: Texts.t("settings.skills.export")
            hint: Texts.t("settings.skills.export.hint")
            RowButton {
                key: "skill-export"
                text: Texts.t("settings.skills.export.button")
                onClicked: ai.exportSkill()
            }
        }
    }

    SettingsGroup {
        objectName: "group-mcp"
        visible: ai.way === 1
        width: pane.width

        SwitchRow {
            key: "trust"
            title: Texts.t("settings.trust_agents")
            hint: Texts.t("settings.trust_agents.hint")
            checked: ai.trust
            onToggled: on => ai.setTrust(on)
        }
        SettingsDivider {}
        SwitchRow {
            key: "plugin-tools"
            title: Texts.t("settings.plugin_tools")
            hint: Texts.t("settings.plugin_tools.hint")
            checked: ai.pluginTools
            onToggled: on => ai.setPluginTools(on)
        }
        SettingsDivider {}
        JsonRow {
            key: "copy-mcp-json"
            page: pane.page
            title: Texts.t("settings.mcp.json")
            hint: Texts.t("settings.mcp.json.hint")
            shown: ai.stdioJSON
            copied: ai.stdioJSON
        }
    }

    SettingsGroup {
        objectName: "group-mcp-http"
        visible: ai.way === 1 && ai.localShown
        width: pane.width
        title: Texts.t("settings.mcp.http.title")

        SwitchRow {
            key: "mcp-http"
            title: Texts.t("settings.mcp.http")
            hint: Texts.t("settings.mcp.http.hint")
            checked: ai.mcpHTTP
            onToggled: on => ai.setMCPHTTP(on)
        }
        SettingsDivider { visible: ai.httpShown }
        JsonRow {
            visible: ai.httpShown
            key: visible ? "copy-mcp-http" : ""
            page: pane.page
            title: Texts.t("settings.mcp.json")
            hint: Texts.t("settings.mcp.http.json.hint")
            shown: ai.httpShown ? ai.httpJSON : ""
            copied: ai.httpShown ? ai.httpCopied : ""
        }
        SettingsDivider { visible: ai.httpShown }
        LeadRow {
            objectName: "mcp-token-row"
            visible: ai.httpShown
            title: Texts.t("settings.mcp.token")
            hint: Texts.t("settings.mcp.token.hint")
            RowButton {
                key: "reset-mcp-token"
                text: Texts.t("settings.local.reset")
                onClicked: ai.resetToken()
            }
        }
    }
}
