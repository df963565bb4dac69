// The batch layer: what was found, the links grouped by method with a switch each, warnings
// about lines without a link and patterns that make too many, where the batch goes, the
// batch options and the add button. Its list keeps its scroll position in the host's record.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Item {
    id: layer
    objectName: "batch-layer"
    // The host's record: the list's scroll position lives there.
    property AddState record: null
    // The scheduled start's time of day.
    readonly property var at: AddLogic.batchAt
    implicitHeight: column.implicitHeight

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
    }
    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        Text {
            objectName: "batch-summary"
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.bottomMargin: 6
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: AddLogic.batchSummary
            color: Theme.muted
            font.pixelSize: 12
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        ListView {
            id: list
            objectName: "batch"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.preferredHeight: AddLogic.batchListHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: AddLogic.batchRows
            ScrollBar.vertical: ScrollBar {
                policy: list.contentHeight > list.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }
            onContentYChanged: if (layer.record && moving) layer.record.batchScroll = contentY
            onMovementEnded: if (layer.record) layer.record.batchScroll = contentY
            Component.onCompleted: if (layer.record) contentY = layer.record.batchScroll
            delegate: Item {
                id: entry
                required property string kind
                required property int group
                required property int link
                required property string name
                required property string count
                required property string options
                required property bool methods
                required property bool closed
                required property string url
                required property bool on
                required property bool exists
                width: ListView.view.width
                height: 28
                GroupRow {
                    anchors.fill: parent
                    visible: entry.kind === "group"
                    group: entry.group
                    name: entry.name
                    count: entry.count
                    options: entry.options
                    methods: entry.methods
                    closed: entry.closed
                }
                LinkRow {
                    anchors.fill: parent
                    visible: entry.kind === "link"
                    group: entry.group
                    link: entry.link
                    url: entry.url
                    on: entry.on
                    exists: entry.exists
                }
            }
        }
        Text {
            objectName: "batch-invalid"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: text !== ""
            text: AddLogic.batchInvalid
            color: Theme.warning
            font.pixelSize: 11
            lineHeight: 1.4
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text {
            objectName: "batch-too-many"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: text !== ""
            text: AddLogic.batchTooMany
            color: Theme.warning
            font.pixelSize: 11
            lineHeight: 1.4
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: saveTo.implicitHeight + 10
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: Theme.border
            }
            Text {
                id: saveTo
                objectName: "batch-save-to"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                text: AddLogic.batchSaveLine
                color: Theme.muted
                font.pixelSize: 12
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 10
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 14

            CheckRow {
                objectName: "batch-folder"
                text: Texts.t("add.batch.folder")
                checked: AddLogic.batchFolder
                onToggled: AddLogic.batchFolder = checked
            }
            CheckRow {
                objectName: "batch-paused"
                text: Texts.t("add.batch.paused")
                checked: AddLogic.batchPaused
                onToggled: AddLogic.batchPaused = checked
            }
            CheckRow {
                objectName: "batch-scheduled"
                text: Texts.t("add.batch.scheduled")
                checked: AddLogic.batchScheduled
                onToggled: AddLogic.batchScheduled = checked
            }
            TimeInput {
                objectName: "batch-at"
                visible: AddLogic.batchScheduled
                label: Texts.t("add.batch.at")
                hour: layer.at.hour ?? 0
                minute: layer.at.minute ?? 0
                twelveHour: layer.at.twelveHour === true
                periodFirst: layer.at.periodFirst === true
                onEdited: (h, m) => AddLogic.setBatchTime(h, m)
            }
            Item {
                Layout.fillWidth: true
            }
            PanelButton {
                objectName: "batch-add"
                primary: true
                enabled: AddLogic.batchCount > 0
                text: AddLogic.batchAddLabel
                onClicked: AddLogic.submit()
            }
        }
    }
}
