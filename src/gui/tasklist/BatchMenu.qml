// A batch's context menu, built from the batch's sums each time it opens.
import QtQuick
import Wendloft.TaskList

ItemMenu {
    id: menu
    objectName: "batch-menu"
    property string batchId

    onAboutToShow: build(TaskList.batchMenu(batchId))
    onChosen: (id) => TaskList.chooseBatch(batchId, id)
}
