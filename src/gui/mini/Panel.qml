pragma ComponentBehavior: Bound
// The open card: the header with the total speed, the summary, the sparkline, "all" and
// "close"; a divider; the task rows and the "more" row.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Mini

Item {
    id: panel
    property bool still: false
    signal dragStarted(point at)
    signal dragMoved(point at)
    signal dragEnded()

    Item {
        id: header
        objectName: "header"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 60

        DragRegion {
            anchors.fill: parent
            onDragStarted: (at) => panel.dragStarted(at)
            onDragMoved: (at) => panel.dragMoved(at)
            onDragEnded: panel.dragEnded()
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 1
                SpeedFigure {
                    objectName: "panel-speed"
                    speed: CapsuleLogic.speed
                    size: 18
                }
                Text {
                    objectName: "summary"
                    Layout.fillWidth: true
                    text: CapsuleLogic.summary
                    color: Theme.muted
                    font.pixelSize: 11
                    // A long line shrinks a little before it is cut.
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Sparkline {
                objectName: "sparkline"
                Layout.preferredWidth: 72
                Layout.preferredHeight: 24
                Layout.minimumWidth: 72
                samples: CapsuleLogic.history
            }
            RoundButton {
                objectName: "all"
                icon: CapsuleLogic.running ? "Pause" : "Play"
                label: Texts.t(CapsuleLogic.running ? "tray.pause_all" : "tray.resume_all")
                onClicked: CapsuleLogic.pauseOrResumeAll()
            }
            RoundButton {
                objectName: "close"
                icon: "Cross"
                label: Texts.t("mini.capsule.close")
                onClicked: CapsuleLogic.dismiss()
            }
        }
    }
    Rectangle {
        objectName: "divider"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        height: 1
        color: Theme.fade(Theme.text, 0.08)
    }
    Column {
        objectName: "list"
        anchors.top: header.bottom
        anchors.topMargin: 1 + 6
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        Repeater {
            model: CapsuleLogic.tasks
            delegate: CapsuleRow {
                width: parent ? parent.width : 0
                still: panel.still
            }
        }
        MoreRow {
            objectName: "more"
            width: parent.width
            visible: CapsuleLogic.more
            count: CapsuleLogic.moreCount
            onClicked: CapsuleLogic.showMore()
        }
    }
}
