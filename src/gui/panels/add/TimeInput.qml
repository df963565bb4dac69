// A time of day: hours and minutes, with AM or PM when the clock is a 12-hour one.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Rectangle {
    id: field
    property int hour: 0  // 0 to 23
    property int minute: 0
    property bool twelveHour: false
    property bool periodFirst: false
    property string label
    readonly property var h12: AddLogic.hour12(hour)
    // A new time of day.
    signal edited(int hour, int minute)

    implicitWidth: row.implicitWidth + 14
    implicitHeight: 26
    radius: 6
    color: "transparent"
    border.width: 1
    border.color: hours.activeFocus || minutes.activeFocus ? Theme.brand : Theme.border
    Accessible.role: Accessible.Grouping
    Accessible.name: label

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 1
        layoutDirection: Qt.LeftToRight

        Text {
            id: periodBefore
            visible: field.twelveHour && field.periodFirst
            anchors.verticalCenter: parent.verticalCenter
            rightPadding: 4
            text: period.text
            color: Theme.text
            font.pixelSize: 13
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: field.edited((field.hour + 12) % 24, field.minute)
            }
        }
        TimeNumber {
            id: hours
            objectName: "batch-at-hour"
            anchors.verticalCenter: parent.verticalCenter
            value: field.twelveHour ? field.h12.hour : field.hour
            lo: field.twelveHour ? 1 : 0
            hi: field.twelveHour ? 12 : 23
            onEdited: (v) => field.edited(field.twelveHour ? AddLogic.hour24(v, field.h12.pm) : v, field.minute)
            onFilled: minutes.forceActiveFocus()
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: ":"
            color: Theme.muted
            font.pixelSize: 13
        }
        TimeNumber {
            id: minutes
            objectName: "batch-at-minute"
            anchors.verticalCenter: parent.verticalCenter
            value: field.minute
            lo: 0
            hi: 59
            onEdited: (v) => field.edited(field.hour, v)
        }
        Text {
            id: period
            objectName: "batch-at-period"
            visible: field.twelveHour && !field.periodFirst
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 4
            text: Texts.t(field.hour >= 12 ? "time.pm" : "time.am")
            color: Theme.text
            font.pixelSize: 13
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: field.edited((field.hour + 12) % 24, field.minute)
            }
        }
    }
}
