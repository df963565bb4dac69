// One line of the search list: the header, or a task row, centred up to 1400 wide.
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

    Loader {
        width: parent.width
        active: line.type === "header"
        sourceComponent: SearchHeader {}
    }
    Loader {
        width: parent.width
        active: line.type === "task"
        sourceComponent: TaskRow {
            objectName: "row"
            task: line.row
            last: line.last
        }
    }
}
