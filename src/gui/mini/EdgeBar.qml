// A task's progress edge along the card's bottom, in its kind's colour; its width eases over
// 0.9 s unless still. Each task has its own, so a turn of the pill never eases one task's
// width into another's.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: bar
    required property string key
    required property string kind
    required property real edge
    property bool still: false

    objectName: "edge-" + bar.key
    anchors.left: parent ? parent.left : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    height: 3
    width: 324 * bar.edge
    color: Theme.kindColor(bar.kind)
    visible: opacity > 0

    Behavior on width {
        enabled: !bar.still
        NumberAnimation {
            duration: 900
            easing.type: Easing.InOutQuad
        }
    }
}
