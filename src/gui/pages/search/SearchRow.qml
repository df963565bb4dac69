// A task row of the results.
import QtQuick
import Wendloft.TaskList

TaskRow {
    objectName: "row"
}
