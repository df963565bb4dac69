// The group "After Download": the post-processing steps in the order they run, each with its
// switch and its move buttons, and under extraction while it is on whether archives go.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Components
import Wendloft.Settings

SettingsGroup {
    id: group
    property SettingsBridge page
    readonly property PostStepsEditor editor: PostStepsEditor { page: group.page }

    objectName: "post-steps"
    title: Texts.t("settings.section.post")
    note: Texts.t("settings.post.note")

    // A move button, or an empty box of its size where there is none.
    component Move: Item {
        id: slot
        property string key
        property string icon
        property string label
        property bool shown
        signal clicked()
        width: 26
        height: 26
        MoveButton {
            visible: slot.shown
            key: slot.shown ? slot.key : ""
            icon: slot.icon
            label: slot.label
            onClicked: slot.clicked()
        }
    }

    Repeater {
        model: group.editor.rows
        delegate: Column {
            id: row
            required property int index
            required property string key
            required property string step
            required property string titleKey
            required property string hintKey
            required property bool on
            required property bool up
            required property bool down
            required property bool deleteRow
            readonly property string title: titleKey !== "" ? Texts.t(titleKey) : step

            width: group.width

            SettingsDivider { visible: row.index > 0 }
            LeadRow {
                key: row.key
                title: row.title
                hint: Texts.t(row.hintKey)
                onTextClicked: group.editor.flip(row.step)

                Row {
                    spacing: 4
                    Move {
                        anchors.verticalCenter: parent.verticalCenter
                        key: row.key + "-up"
                        icon: "ChevronUp"
                        label: Texts.t("settings.post.up")
                        shown: row.up
                        onClicked: group.editor.move(row.step, -1)
                    }
                    Move {
                        anchors.verticalCenter: parent.verticalCenter
                        key: row.key + "-down"
                        icon: "ChevronDown"
                        label: Texts.t("settings.post.down")
                        shown: row.down
                        onClicked: group.editor.move(row.step, 1)
                    }
                    Item {
                        width: 6
                        height: 1
                    }
                    SettingsToggle {
                        anchors.verticalCenter: parent.verticalCenter
                        key: row.key
                        label: row.title
                        checked: row.on
                        onToggled: group.editor.flip(row.step)
                    }
                }
            }
            Column {
                visible: row.deleteRow
                width: row.width
                SettingsDivider { inset: 42 }
                SwitchRow {
                        x: 28
                        width: row.width - 28
                        key: row.deleteRow ? "delete-archive" : ""
                        title: Texts.t("settings.post.delete_archive")
                        hint: Texts.t("settings.post.delete_archive.hint")
                        checked: group.editor.deleteArchive
                        onToggled: v => group.editor.setDeleteArchive(v)
                }
            }
        }
    }
}
