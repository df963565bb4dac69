// The Download rules pane: while no engine plugin is installed a notice, then the rules in
// the order the node tries them, and the add row.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: pane
    property SettingsBridge page

    spacing: 20

    RoutesEditor {
        id: editor
        page: pane.page
    }

    Rectangle {
        objectName: "routes-notice"
        visible: editor.noEngines
        width: pane.width
        height: notice.implicitHeight + 24
        radius: 10
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        Image {
            x: 14
            y: 13
            width: 16
            height: 16
            sourceSize.width: 32
            sourceSize.height: 32
            source: Theme.icon("Puzzle", Theme.muted)
        }
        Text {
            id: notice
            x: 40
            y: 12
            width: parent.width - 54
            text: Texts.t("settings.routes.no_engines")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
    }

    SettingsGroup {
        objectName: "routes"
        width: pane.width
        note: Texts.t("settings.routes.note")

        Repeater {
            model: editor.rows
            delegate: Column {
                id: entry
                required property int index
                required property var model
                width: parent ? parent.width : 0
                RouteRule {
                    editor: editor
                    index: entry.index
                    name: entry.model.name
                    placeholder: entry.model.placeholder
                    on: entry.model.on
                    protocols: entry.model.protocols
                    kinds: entry.model.kinds
                    domains: entry.model.domains
                    minMB: entry.model.minMB
                    maxMB: entry.model.maxMB
                    targets: entry.model.targets
                    target: entry.model.target
                    skipped: entry.model.skipped
                    up: entry.model.up
                    down: entry.model.down
                }
                SettingsDivider {}
            }
        }
        AddRow {
            key: "route-add"
            label: Texts.t("settings.routes.add")
            emptyLine: editor.empty ? Texts.t("settings.routes.empty") : ""
            onClicked: editor.add()
        }
    }
}
