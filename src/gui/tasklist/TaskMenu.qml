// A task's context menu, built from the task's state each time it opens.
import QtQuick
import Wendloft.TaskList

ItemMenu {
    id: menu
    objectName: "task-menu"
    property string taskId

    onAboutToShow: build(TaskList.menu(taskId))
    onChosen: (id) => TaskList.choose(taskId, id)
}
