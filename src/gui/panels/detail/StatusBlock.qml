// The status block: the large percentage with the status pill at the far end, the progress
// bar until completion, the byte counts and three figure tiles.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

ColumnLayout {
    id: block
    // DetailLogic's task map and tiles.
    property var task: ({})
    property var tiles: []

    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        spacing: 2
        Text {
            objectName: "percent"
            Layout.alignment: Qt.AlignBottom
            text: String(block.task.percent || 0)
            color: Theme.text
            font.pixelSize: 34
            font.bold: true
            lineHeightMode: Text.FixedHeight
            lineHeight: 36
        }
        Text {
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 4
            text: "%"
            color: Theme.muted
            font.pixelSize: 16
            font.weight: 600
        }
        Item { Layout.fillWidth: true }
        StatusPill {
            objectName: "pill"
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 6
            status: block.task.status || "queued"
        }
    }
    Bar {
        objectName: "bar"
        Layout.fillWidth: true
        visible: block.task.completed !== true
        thickness: 6
        task: block.task.bar || ({})
    }
    Text {
        objectName: "amounts"
        Layout.fillWidth: true
        text: block.task.amounts || ""
        color: Theme.muted
        font.pixelSize: 12
        elide: Text.ElideRight
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 8
        Repeater {
            model: block.tiles
            delegate: Figure {
                required property var modelData
                objectName: "figure-" + modelData.key
                label: modelData.label
                value: modelData.value
            }
        }
    }
}
