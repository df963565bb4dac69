// One batch row: the layers tile, the title with its chevron, the batch's bar and counts, and
// the figures column. A click expands or collapses the batch, a secondary click opens its menu.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.TaskList

Rectangle {
    id: row
    // The row map of the batch (TaskList's BatchMap).
    property var batch: ({})
    property bool last: false
    readonly property string batchId: batch.id || ""
    readonly property bool hovered: hover.hovered
    readonly property bool open: batch.open === true

    implicitHeight: 60
    radius: 10
    color: hovered ? Theme.fade(Theme.text, 0.05) : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: batch.name || ""

    function openMenu(x: real, y: real) {
        menu.popup(row, x, y)
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) row.openMenu(mouse.x, mouse.y)
            else TaskList.toggleBatch(row.batchId)
        }
    }

    Rectangle {
        objectName: "divider"
        x: 60
        width: Math.max(0, row.width - 70)
        y: row.height - 1
        height: 1
        color: Theme.fade(Theme.border, 0.6)
        visible: !row.last && !row.hovered && !row.open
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
            color: Theme.fade(Theme.brand, 0.12)
            Image {
                anchors.centerIn: parent
                width: 20
                height: 20
                sourceSize.width: 40
                sourceSize.height: 40
                source: Theme.icon("Layers", Theme.brand)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 5

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    objectName: "title"
                    Layout.preferredWidth: implicitWidth
                    Layout.minimumWidth: 0
                    Layout.fillWidth: false
                    text: row.batch.title || ""
                    color: Theme.text
                    font.pixelSize: 13
                    font.weight: 500
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Image {
                    objectName: "chevron"
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    sourceSize.width: 24
                    sourceSize.height: 24
                    source: Theme.icon(row.open ? "ChevronDown" : "ChevronRight", Theme.muted)
                }
                Item { Layout.fillWidth: true }
            }
            Bar {
                objectName: "bar"
                Layout.fillWidth: true
                visible: !row.batch.completed
                task: row.batch.bar || ({})
            }
            Text {
                objectName: "meta"
                Layout.fillWidth: true
                text: row.batch.meta || ""
                color: Theme[row.batch.tone || "muted"]
                font.pixelSize: 11
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Figures {
            objectName: "figures"
            Layout.preferredWidth: 76
            shown: row.hovered ? row.batch.hoverFigures : row.batch.figures
            onClicked: (key) => TaskList.chooseBatch(row.batchId, key)
        }
    }

    BatchMenu {
        id: menu
        batchId: row.batchId
    }
}
