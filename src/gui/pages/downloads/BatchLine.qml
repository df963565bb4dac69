// A batch row of the list.
import QtQuick
import Wendloft.TaskList

BatchRow {
    objectName: "row"
}
