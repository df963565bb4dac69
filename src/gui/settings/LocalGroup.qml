// The local connection: the port, the connection code while the Browser Extension pane has
// none, and the API token with its reset.
import QtQuick
import Wendloft.Components
import Wendloft.Settings

SettingsGroup {
    id: group
    property SettingsBridge page

    objectName: "group-local"
    title: Texts.t("settings.local")
    note: links.localProblem

    Integrations {
        id: links
        page: group.page
    }

    LeadRow {
        title: Texts.t("settings.local.port")
        hint: Texts.t("settings.local.port.hint")
        NumberField {
            key: "api-port"
            label: Texts.t("settings.local.port")
            value: links.chosenPort
            minimum: 1024
            maximum: 65535
            step: 1
            onEdited: v => links.setPort(v)
        }
    }
    SettingsDivider { visible: !links.browsersShown }
    LeadRow {
        objectName: "code-row"
        visible: !links.browsersShown
        title: Texts.t("settings.local.code")
        hint: links.shortCode
        CopyButton {
            key: "copy-code"
            page: group.page
            text: links.code
            toast: Texts.t("toast.code_copied")
        }
    }
    SettingsDivider {}
    LeadRow {
        objectName: "token-row"
        title: Texts.t("settings.local.token")
        hint: links.tokenHint
        RowButton {
            key: "reset-token"
            text: Texts.t("settings.local.reset")
            onClicked: links.resetToken()
        }
    }
}
