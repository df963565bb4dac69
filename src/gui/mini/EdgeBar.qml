// A task's progress edge along the card's bottom, in its kind's colour; its width eases over
// 0.9 s unless still.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: edge
    // {id, kind, edge} of CapsuleLogic.task.
    property var task: ({})
    property bool still: false

    anchors.left: parent ? parent.left : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    height: 3
    width: 324 * (task.edge || 0)
    color: Theme.kindColor(task.kind || "")

    Behavior on width {
        enabled: !edge.still
        NumberAnimation {
            duration: 900
            easing.type: Easing.InOutQuad
        }
    }
}
