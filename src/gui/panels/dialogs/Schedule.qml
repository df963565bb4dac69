// The start-time dialog: the task starts at the next occurrence of the chosen time of day.
// The line under the field follows each edit and the passing minute.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Dialogs

Modal {
    id: dialog
    objectName: "schedule"
    // Moves while the dialog shows, so that the line is read again as time passes.
    property int tick: 0
    readonly property var shows: Dialogs.revision >= 0 && tick >= 0 ? Dialogs.schedule() : ({shown: false})

    wanted: shows.shown === true
    contentWidth: 320
    onDismissed: Dialogs.cancelSchedule()
    onOpened: time.focusHours()

    Timer {
        interval: 1000
        repeat: true
        running: dialog.visible
        onTriggered: dialog.tick = (dialog.tick + 1) % 1000000
    }

    ColumnLayout {
        objectName: "schedule-dialog"
        anchors.fill: parent
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "schedule-title"
                text: Texts.t("schedule.title")
                color: Theme.text
                font.pixelSize: 15
                font.weight: 600
            }
            Text {
                objectName: "schedule-name"
                Layout.fillWidth: true
                text: dialog.shows.name ?? ""
                color: Theme.muted
                font.pixelSize: 12
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Text {
                text: Texts.t("schedule.time")
                color: Theme.text
                font.pixelSize: 13
            }
            TimeField {
                id: time
                objectName: "schedule-time"
                hour: dialog.shows.hour ?? 0
                minute: dialog.shows.minute ?? 0
                twelveHour: dialog.shows.twelveHour === true
                periodFirst: dialog.shows.periodFirst === true
                onEdited: (h, min) => Dialogs.setScheduleTime(h, min)
            }
            Item {
                Layout.fillWidth: true
            }
        }

        Text {
            objectName: "schedule-when"
            Layout.fillWidth: true
            text: dialog.shows.line ?? ""
            color: Theme.muted
            font.pixelSize: 12
            lineHeight: 1.45
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            DialogButton {
                objectName: "schedule-cancel"
                text: Texts.t("schedule.cancel")
                onClicked: Dialogs.cancelSchedule()
            }
            DialogButton {
                objectName: "schedule-ok"
                primary: true
                text: Texts.t("schedule.ok")
                onClicked: Dialogs.confirmSchedule()
            }
        }
    }
}
