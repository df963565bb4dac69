// One task row: the kind tile, the name, bar and status line, and the figures column. A click
// opens or closes the task's drawer, a double click opens a completed file, a secondary click
// opens the task's menu.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.TaskList

Rectangle {
    id: row
    // The row map of the task (TaskList's RowMap).
    property var task: ({})
    // The last row of its group: no divider.
    property bool last: false
    readonly property string taskId: task.id || ""
    readonly property bool selected: taskId !== "" && ViewModel.detail === taskId
    readonly property bool hovered: hover.hovered
    readonly property color kindColor: Theme.kindColor(task.kind || "")

    implicitHeight: 60
    radius: 10
    color: selected ? Theme.fade(Theme.brand, 0.14) : (hovered ? Theme.fade(Theme.text, 0.05) : "transparent")
    Accessible.role: Accessible.ListItem
    Accessible.name: task.name || ""

    // Opens the task's menu at the point (in the row's coordinates).
    function openMenu(x: real, y: real) {
        menu.popup(row, x, y)
    }

    onHoveredChanged: TaskList.setOnRow(taskId, hovered)

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) row.openMenu(mouse.x, mouse.y)
            else TaskList.click(row.taskId)
        }
        onDoubleClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton && TaskList.doubleClick(row.taskId)) ask.open()
        }
    }

    Rectangle {
        objectName: "divider"
        x: 60
        width: Math.max(0, row.width - 70)
        y: row.height - 1
        height: 1
        color: Theme.fade(Theme.border, 0.6)
        visible: !row.last && !row.hovered
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 14

        Rectangle {
            objectName: "tile"
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
            radius: 9
            color: Theme.fade(row.kindColor, 0.14)
            Image {
                anchors.centerIn: parent
                width: 20
                height: 20
                sourceSize.width: 40
                sourceSize.height: 40
                source: Theme.icon(Theme.kindIcon(row.task.kind || ""), row.kindColor)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 5

            RowLayout {
                Layout.fillWidth: true
                spacing: 5
                Text {
                    objectName: "name"
                    Layout.preferredWidth: implicitWidth
                    Layout.minimumWidth: 0
                    Layout.fillWidth: false
                    text: row.task.name || ""
                    color: Theme.text
                    font.pixelSize: 13
                    font.weight: 500
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    HoverHandler { id: nameHover }
                    ToolTip.visible: nameHover.hovered
                    ToolTip.delay: 600
                    ToolTip.text: row.task.tooltip || ""
                }
                Image {
                    objectName: "trusted"
                    visible: row.task.trusted === true
                    Layout.preferredWidth: 13
                    Layout.preferredHeight: 13
                    sourceSize.width: 26
                    sourceSize.height: 26
                    source: Theme.icon("Verified", Theme.brand)
                    Accessible.name: Texts.t("task.trusted")
                }
                Item { Layout.fillWidth: true }
            }
            Bar {
                objectName: "bar"
                Layout.fillWidth: true
                visible: !row.task.completed
                task: row.task.bar || ({})
            }
            Text {
                objectName: "meta"
                Layout.fillWidth: true
                text: row.task.meta || ""
                color: Theme[row.task.tone || "muted"]
                font.pixelSize: 11
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Figures {
            objectName: "figures"
            Layout.preferredWidth: 76
            shown: row.hovered ? row.task.hoverFigures : row.task.figures
            onClicked: (key) => TaskList.choose(row.taskId, key)
        }
    }

    TaskMenu {
        id: menu
        taskId: row.taskId
    }
    OpenInvalid {
        id: ask
        onOpenAnyway: TaskList.openAnyway(row.taskId)
    }
}
