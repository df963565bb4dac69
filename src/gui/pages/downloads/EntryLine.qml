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

    onTypeChanged: content.load()

    // The content gets its data as it is created, so that bars start at their fraction; the
    // bindings below keep it up to date.
    Loader {
        id: content
        width: parent.width

        function load() {
            if (line.type === "header") setSource(Qt.resolvedUrl("PageHeader.qml"), { empty: DownloadsLogic.empty })
            else if (line.type === "section") setSource(Qt.resolvedUrl("SectionLine.qml"), { entry: line })
            else if (line.type === "batch") setSource(Qt.resolvedUrl("BatchLine.qml"), { batch: line.row, last: line.last })
            else setSource(Qt.resolvedUrl("TaskLine.qml"), { task: line.row, last: line.last })
        }
        Component.onCompleted: load()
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
