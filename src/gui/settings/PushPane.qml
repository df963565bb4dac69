// The Push Notifications pane: the refusal of the last write, the channels with their
// editors, the new channel's editor and the add button with its menu of kinds, then the
// deletion's sheet. The list follows the node, read at most every 3 seconds while shown.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: pane
    property SettingsBridge page

    spacing: 20

    PushList {
        id: list
        page: pane.page
    }
    Timer {
        interval: 3000
        repeat: true
        running: pane.page !== null
        onTriggered: list.load()
    }

    Text {
        objectName: "push-error"
        visible: list.error !== ""
        width: pane.width
        text: list.error
        textFormat: Text.PlainText
        color: Theme.danger
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    SettingsGroup {
        objectName: "push-channels"
        width: pane.width
        note: Texts.t("settings.push.note")

        Repeater {
            model: list.rows
            delegate: Column {
                id: entry
                required property string key
                required property string name
                required property string kindKey
                required property string events
                required property bool busy
                required property bool editing
                required property bool on
                required property string status
                required property int tone
                width: parent ? parent.width : 0
                PushRow {
                    page: pane.page
                    list: list
                    channel: entry.key
                    name: entry.name
                    kindKey: entry.kindKey
                    events: entry.events
                    busy: entry.busy
                    editing: entry.editing
                    on: entry.on
                    status: entry.status
                    tone: entry.tone
                }
                SettingsDivider {}
            }
        }
        Loader {
            id: fresh
            active: list.adding
            visible: active
            width: parent ? parent.width : 0
            source: "PushEditor.qml"
            Binding {
                target: fresh.item
                property: "page"
                value: pane.page
                when: fresh.item !== null
            }
        }
        SettingsDivider {
            visible: list.adding
        }
        AddRow {
            id: add
            key: "push-add"
            label: Texts.t("settings.push.add")
            emptyLine: list.empty ? Texts.t("settings.push.empty") : ""
            onClicked: kinds.popup(add, 14, add.height)
            PushMenu {
                id: kinds
                key: "push-add"
                entries: list.kinds
                onChosen: kind => list.add(kind)
            }
        }
    }

    PushDeleteSheet {
        list: list
    }
}
