// A time of day in hours and minutes, keyed by its key, with AM or PM when the language's
// clock has twelve hours. edited gives the new time on the 24-hour clock.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Rectangle {
    id: field
    property string key
    property string label
    property ScheduleEditor editor
    property int hour: 0  // 0 to 23
    property int minute: 0
    readonly property bool twelveHour: editor !== null && editor.twelveHour
    // Where AM and PM stand: before the time in some languages.
    readonly property int first: twelveHour && editor.periodFirst ? 1 : 0
    readonly property var h12: editor ? editor.hour12(hour) : ({hour: 12, pm: false})
    signal edited(int hour, int minute)

    objectName: key
    implicitWidth: row.implicitWidth + 12
    implicitHeight: 28
    radius: 7
    color: Theme.window
    border.width: 1
    border.color: hours.activeFocus || minutes.activeFocus || period.activeFocus ? Theme.focus : Theme.border
    Accessible.role: Accessible.Grouping
    Accessible.name: label

    GridLayout {
        id: row
        anchors.centerIn: parent
        rows: 1
        columnSpacing: 1

        Rectangle {
            id: period
            objectName: "period"
            readonly property bool pm: field.hour >= 12
            visible: field.twelveHour
            implicitWidth: periodText.implicitWidth + 6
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
                if (event.key === Qt.Key_Up || event.key === Qt.Key_Down || event.key === Qt.Key_Space
                        || (event.key === Qt.Key_A && pm) || (event.key === Qt.Key_P && !pm)) {
                    toggle()
                    event.accepted = true
                }
            }
            Text {
                id: periodText
                objectName: "text"
                anchors.centerIn: parent
                text: Texts.t(period.pm ? "time.pm" : "time.am")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
            }
            MouseArea {
                anchors.fill: parent
                onPressed: period.forceActiveFocus()
                onClicked: period.toggle()
            }
        }
        ClockPart {
            id: hours
            objectName: "hour"
            editor: field.editor
            label: field.label
            Layout.row: 0
            Layout.column: field.first
            value: field.twelveHour ? field.h12.hour : field.hour
            lo: field.twelveHour ? 1 : 0
            hi: field.twelveHour ? 12 : 23
            onTyped: (v) => field.edited(field.twelveHour ? field.editor.hour24(v, field.h12.pm) : v, field.minute)
            onFilled: minutes.forceActiveFocus()
        }
        Text {
            Layout.row: 0
            Layout.column: field.first + 1
            text: ":"
            color: Theme.muted
            font.pixelSize: 13
        }
        ClockPart {
            id: minutes
            objectName: "minute"
            editor: field.editor
            label: field.label
            Layout.row: 0
            Layout.column: field.first + 2
            value: field.minute
            lo: 0
            hi: 59
            onTyped: (v) => field.edited(field.hour, v)
            onFilled: if (field.twelveHour && !field.editor.periodFirst) period.forceActiveFocus()
        }
    }
}
