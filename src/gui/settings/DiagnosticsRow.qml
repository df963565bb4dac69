// The diagnostics row: the logs folder, and the export with its outcome in the hint.
import QtQuick
import Wendloft.Components
import Wendloft.Settings

LeadRow {
    id: row
    property SettingsBridge page

    objectName: "diagnostics"
    title: Texts.t("settings.about.logs")
    hint: links.diagNote !== "" ? links.diagNote : Texts.t("settings.about.logs.hint")

    Integrations {
        id: links
        page: row.page
    }

    Row {
        spacing: 8
        RowButton {
            key: "show-logs"
            visible: links.logsShown
            text: Texts.t("settings.about.logs.button")
            onClicked: links.showLogs()
        }
        RowButton {
            key: "export-diag"
            visible: links.exportShown
            primary: true
            enabled: !links.exporting
            text: Texts.t(links.exporting ? "settings.about.diag.exporting" : "settings.about.diag.button")
            onClicked: links.exportDiagnostics()
        }
    }
}
