// One line of the downloads list: the header, a section header, a batch row or a task row,
// 100 % wide up to 1400 and indented under an expanded batch. Its content is loaded by kind.
import QtQuick
import Wendloft.TaskList
import Wendloft.Pages.Downloads

TaskItem {
    id: line
    required property string key
    required property string type
    required property string title
    required property int count
    required property int sec
    required property bool inside
    required property bool last
    required property var row
    required property var buttons

    objectName: key
    indented: inside

    HoverHandler {
        onHoveredChanged: if (hovered && DownloadsLogic.hover !== line.sec) DownloadsLogic.hover = line.sec
    }

    Loader {
        id: content
        width: parent.width
        source: line.type === "header" ? "PageHeader.qml"
            : line.type === "section" ? "SectionLine.qml"
            : line.type === "batch" ? "BatchLine.qml" : "TaskLine.qml"
    }

    Binding {
        when: content.status === Loader.Ready && line.type === "header"
        target: content.item
        property: "empty"
        value: DownloadsLogic.empty
    }
    Binding {
        when: content.status === Loader.Ready && line.type === "section"
        target: content.item
        property: "entry"
        value: line
    }
    Binding {
        when: content.status === Loader.Ready && line.type === "batch"
        target: content.item
        property: "batch"
        value: line.row
    }
    Binding {
        when: content.status === Loader.Ready && line.type === "task"
        target: content.item
        property: "task"
        value: line.row
    }
    Binding {
        when: content.status === Loader.Ready && (line.type === "task" || line.type === "batch")
        target: content.item
        property: "last"
        value: line.last
    }
}
