// The settings window's row widgets (test-only texts): a group with a leading icon, switch
// rows, number fields with their units, a copy button and the editors' small buttons.
import QtQuick
import Wendloft.Theme
import Wendloft.Settings

Rectangle {
    id: screen
    color: Theme.window
    property SettingsBridge page
    property bool on: true
    property bool off: false
    property real limit: 2.5
    property real count: 8
    // What the copy button handed to the clipboard.
    property string copied

    Column {
        x: 28
        y: 28
        width: screen.width - 56
        spacing: 20

        SettingsGroup {
            objectName: "group-switches"
            width: parent.width
            title: "Switches"
            note: "A note under the card, selectable, wrapping over as many lines as it needs."
            SwitchRow {
                objectName: "row-on"
                key: "on"
                title: "A switch that is on"
                hint: "A hint under the title"
                checked: screen.on
                onToggled: v => screen.on = v
            }
            SettingsDivider {}
            SwitchRow {
                objectName: "row-off"
                key: "off"
                title: "A switch that is off"
                checked: screen.off
                onToggled: v => screen.off = v
            }
            SettingsDivider {}
            LeadRow {
                key: "lead"
                title: "A row with a leading icon"
                hint: "And a copy button on the right"
                lead: Component {
                    Rectangle {
                        width: 30
                        height: 30
                        radius: 8
                        color: Theme.fade(Theme.accent, 0.12)
                        Image {
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            sourceSize.width: 32
                            sourceSize.height: 32
                            source: Theme.icon("Globe", Theme.accent)
                        }
                    }
                }
                CopyButton {
                    key: "copy"
                    page: screen.page
                    text: "wendloft:51770:secret"
                    toast: "Copied"
                }
            }
        }
        SettingsGroup {
            objectName: "group-numbers"
            width: parent.width
            title: "Numbers"
            LeadRow {
                key: "limit-row"
                title: "Limit, in steps of 0.5"
                NumberField {
                    key: "limit"
                    label: "Limit"
                    value: screen.limit
                    unit: "MB/s"
                    minimum: 0.1
                    maximum: 10000
                    step: 0.5
                    onEdited: v => screen.limit = v
                }
            }
            SettingsDivider {}
            LeadRow {
                key: "count-row"
                title: "Count, whole numbers up to 64"
                NumberField {
                    key: "count"
                    label: "Count"
                    value: screen.count
                    minimum: 1
                    maximum: 64
                    step: 1
                    onEdited: v => screen.count = v
                }
            }
            SettingsDivider { inset: 0 }
            LeadRow {
                key: "moves"
                title: "Small buttons"
                Row {
                    spacing: 2
                    MoveButton { key: "up"; icon: "ChevronUp"; label: "Up" }
                    MoveButton { key: "down"; icon: "ChevronDown"; label: "Down" }
                    MoveButton { key: "remove"; icon: "Trash"; label: "Remove" }
                }
            }
        }
    }
}
