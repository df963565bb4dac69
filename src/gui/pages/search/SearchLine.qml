// One line of the search list: the header, or a task row, centred up to 1400 wide. The part
// a line does not use takes no height.
import QtQuick
import Wendloft.TaskList
import Wendloft.Pages.Search

TaskItem {
    id: line
    required property string key
    required property string type
    required property var row
    required property bool last

    objectName: key

    SearchHeader {
        width: parent.width
        visible: line.type === "header"
        height: visible ? implicitHeight : 0
    }
    // The row gets its data as it is made, so that its bar starts at its fraction; the
    // bindings below keep it up to date.
    Loader {
        id: content
        width: parent.width
        Component.onCompleted: if (line.type === "task") setSource(Qt.resolvedUrl("SearchRow.qml"), { task: line.row, last: line.last })
    }
    Binding {
        when: content.status === Loader.Ready
        target: content.item
        property: "task"
        value: line.row
    }
    Binding {
        when: content.status === Loader.Ready
        target: content.item
        property: "last"
        value: line.last
    }
}
