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
                required property string name
                required property string placeholder
                required property bool on
                required property var protocols
                required property var kinds
                required property string domains
                required property real minMB
                required property real maxMB
                required property var targets
                required property int target
                required property bool skipped
                required property bool up
                required property bool down
                width: parent ? parent.width : 0
                RouteRule {
                    editor: editor
                    index: entry.index
                    name: entry.name
                    placeholder: entry.placeholder
                    on: entry.on
                    protocols: entry.protocols
                    kinds: entry.kinds
                    domains: entry.domains
                    minMB: entry.minMB
                    maxMB: entry.maxMB
                    targets: entry.targets
                    target: entry.target
                    skipped: entry.skipped
                    up: entry.up
                    down: entry.down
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
