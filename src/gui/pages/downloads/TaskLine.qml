// A task row of the list.
import QtQuick
import Wendloft.TaskList

TaskRow {
    objectName: "row"
}
