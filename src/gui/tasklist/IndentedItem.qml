// A line of a task list under an expanded batch: a TaskItem 38 in from the left.
import QtQuick
import Wendloft.TaskList

TaskItem {
    indented: true
}
