// The start-time field: hours and minutes, with AM or PM when the clock is a 12-hour one.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Dialogs

Rectangle {
    id: field
    property int hour: 0  // 0 to 23
    property int minute: 0
    property bool twelveHour: false
    property bool periodFirst: false
    readonly property var h12: Dialogs.hour12(hour)
    // A new time of day.
    signal edited(int hour, int minute)

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 32
    radius: 8
    color: Theme.window
    border.width: 1
    border.color: hours.activeFocus || minutes.activeFocus || period.activeFocus ? Theme.brand : Theme.border
    Accessible.role: Accessible.Grouping
    Accessible.name: Texts.t("schedule.time")

    // Focus goes to the hours.
    function focusHours() { hours.forceActiveFocus() }

    // Columns in reading order: the period first or last, as the language writes it.
    readonly property int first: twelveHour && periodFirst ? 1 : 0

    GridLayout {
        id: row
        anchors.centerIn: parent
        rows: 1
        columnSpacing: 2

        Rectangle {
            id: period
            objectName: "schedule-period"
            readonly property bool pm: field.hour >= 12
            visible: field.twelveHour
            implicitWidth: periodText.implicitWidth + 8
            implicitHeight: 22
            radius: 4
            Layout.row: 0
            Layout.column: field.first === 1 ? 0 : 3
            color: activeFocus ? Theme.fade(Theme.brand, 0.2) : "transparent"
            activeFocusOnTab: field.twelveHour
            Accessible.role: Accessible.Button
            Accessible.name: periodText.text
            function toggle() { field.edited((field.hour + 12) % 24, field.minute) }
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Up || event.key === Qt.Key_Down || event.key === Qt.Key_Space) {
                    toggle()
                    event.accepted = true
                } else if (event.key === Qt.Key_A && pm) {
                    toggle()
                    event.accepted = true
                } else if (event.key === Qt.Key_P && !pm) {
                    toggle()
                    event.accepted = true
                }
            }
            Text {
                id: periodText
                objectName: "periodText"
                anchors.centerIn: parent
                text: Texts.t(period.pm ? "time.pm" : "time.am")
                color: Theme.text
                font.pixelSize: 13
            }
            MouseArea {
                anchors.fill: parent
                onPressed: period.forceActiveFocus()
                onClicked: period.toggle()
            }
        }
        TimePart {
            id: hours
            objectName: "schedule-hour"
            Layout.row: 0
            Layout.column: field.first
            value: field.twelveHour ? field.h12.hour : field.hour
            lo: field.twelveHour ? 1 : 0
            hi: field.twelveHour ? 12 : 23
            onTyped: (v) => field.edited(field.twelveHour ? Dialogs.hour24(v, field.h12.pm) : v, field.minute)
            onFilled: minutes.forceActiveFocus()
        }
        Text {
            Layout.row: 0
            Layout.column: field.first + 1
            text: ":"
            color: Theme.muted
            font.pixelSize: 13
        }
        TimePart {
            id: minutes
            objectName: "schedule-minute"
            Layout.row: 0
            Layout.column: field.first + 2
            value: field.minute
            lo: 0
            hi: 59
            onTyped: (v) => field.edited(field.hour, v)
            onFilled: if (field.twelveHour && !field.periodFirst) period.forceActiveFocus()
        }
    }
}
