// The group "Scheduled Speed Limits": each period with its days, its switch, its times and its
// limit, then the add row.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

SettingsGroup {
    id: group
    property SettingsBridge page
    readonly property ScheduleEditor editor: ScheduleEditor { page: group.page }

    objectName: "schedule"
    title: Texts.t("settings.schedule")
    note: Texts.t("settings.schedule.note")

    Repeater {
        model: group.editor.rows
        delegate: Column {
            id: period
            required property int index
            required property var chips
            required property bool on
            required property int fromHour
            required property int fromMinute
            required property int toHour
            required property int toMinute
            required property bool nextDay
            required property real limit
            required property string unitKey
            readonly property string prefix: "period" + index + "-"

            width: group.width

            Column {
                x: 14
                width: period.width - 28
                topPadding: 10
                bottomPadding: 10
                spacing: 10

                RowLayout {
                    width: parent.width
                    spacing: 4
                    Repeater {
                        model: group.editor.week
                        delegate: DayChip {
                            required property int modelData
                            required property int index
                            key: period.prefix + "day" + modelData
                            text: Texts.t("settings.schedule.day." + modelData)
                            label: Texts.t("time.weekday." + modelData)
                            look: period.chips[index]
                            onClicked: group.editor.toggleDay(period.index, modelData)
                        }
                    }
                    Item { Layout.fillWidth: true }
                    SettingsToggle {
                        key: period.prefix + "on"
                        label: Texts.t("settings.schedule.on")
                        checked: period.on
                        onToggled: v => group.editor.setOn(period.index, v)
                    }
                    Item { Layout.preferredWidth: 4 }
                    MoveButton {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        key: period.prefix + "remove"
                        icon: "Trash"
                        label: Texts.t("settings.schedule.remove")
                        onClicked: group.editor.remove(period.index)
                    }
                }
                RowLayout {
                    width: parent.width
                    spacing: 8
                    ClockField {
                        key: period.prefix + "from"
                        label: Texts.t("settings.schedule.from")
                        editor: group.editor
                        hour: period.fromHour
                        minute: period.fromMinute
                        onEdited: (h, m) => group.editor.setTime(period.index, false, h, m)
                    }
                    Text {
                        text: "–"
                        color: Theme.muted
                        font.pixelSize: 13
                    }
                    ClockField {
                        key: period.prefix + "to"
                        label: Texts.t("settings.schedule.to")
                        editor: group.editor
                        hour: period.toHour
                        minute: period.toMinute
                        onEdited: (h, m) => group.editor.setTime(period.index, true, h, m)
                    }
                    Tag {
                        objectName: period.prefix + "next-day"
                        visible: period.nextDay
                        text: Texts.t("settings.schedule.next_day")
                        textColor: Theme.muted
                        background: Theme.fade(Theme.text, 0.06)
                    }
                    Item { Layout.fillWidth: true }
                    NumberField {
                        key: period.prefix + "limit"
                        label: Texts.t("settings.schedule.limit")
                        value: period.limit
                        unit: Texts.t(period.unitKey)
                        minimum: 0
                        maximum: 10000
                        step: 0.5
                        onEdited: v => group.editor.setLimit(period.index, v)
                    }
                }
            }
            SettingsDivider {}
        }
    }
    AddRow {
        key: "period-add"
        label: Texts.t("settings.schedule.add")
        emptyLine: group.editor.empty ? Texts.t("settings.schedule.empty") : ""
        onClicked: group.editor.add()
    }
}
