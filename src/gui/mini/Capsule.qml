pragma ComponentBehavior: Bound
// The capsule's card in its mini window: the pill that names one running task at a time, or
// the open card that lists them. The window is the card plus a margin of 12 on every side;
// the card stands on the window's bottom edge and grows upwards. The pill and the open
// header are drag regions: pressing them asks the window to move (CapsuleLogic.dragStart).
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.Mini

Item {
    id: root
    objectName: "capsule-root"
    // The wall time of the pill's rotation in Unix milliseconds: the view model's clock, read
    // again at each turn, on every frame of a slide and after every redraw.
    property real clock: ViewModel.now()
    readonly property int count: CapsuleLogic.count
    readonly property bool still: CapsuleLogic.still
    readonly property var turn: CapsuleLogic.turn(root.clock, root.count, root.still)
    // The open progress and the card's height, eased unless still.
    property real c: CapsuleLogic.open ? 1 : 0
    property real e: CapsuleLogic.open && root.count > 0 ? CapsuleLogic.openHeight : 56
    // The pill waits for its next turn.
    readonly property bool turning: turnTimer.running

    implicitWidth: 348
    implicitHeight: 80

    function tick() {
        root.clock = ViewModel.now()
    }
    function report() {
        CapsuleLogic.reportShape(root.height, root.e, root.c)
    }

    Behavior on c {
        enabled: !root.still
        NumberAnimation { duration: 180 }
    }
    Behavior on e {
        enabled: !root.still
        NumberAnimation {
            duration: 340
            easing.type: Easing.OutBack
            easing.overshoot: 0.6
        }
    }
    onEChanged: report()
    onCChanged: report()
    onHeightChanged: report()
    onCountChanged: report()
    Component.onCompleted: report()

    Connections {
        target: CapsuleLogic
        function onChanged() {
            root.tick()
        }
    }
    // The next turn of the pill; with the clock standing still it comes round again.
    Timer {
        id: turnTimer
        running: root.count >= 2 && root.visible
        repeat: true
        interval: Math.max(1, root.turn.nextMs - root.clock)
        onTriggered: root.tick()
    }
    FrameAnimation {
        running: root.turn.sliding && root.visible
        onTriggered: root.tick()
    }

    // The shadow, when the window has no backdrop effect: 6 below the card, blurred over 18.
    Repeater {
        model: CapsuleLogic.translucent || root.count === 0 ? 0 : 6
        delegate: Rectangle {
            required property int index
            x: card.x - index * 1.5
            y: card.y + 6 - index * 1.5
            width: card.width + index * 3
            height: card.height + index * 3
            radius: card.radius + index * 1.5
            color: Qt.rgba(0, 0, 0, 36 / 255 / 6)
        }
    }
    Rectangle {
        id: card
        objectName: "capsule"
        visible: root.count > 0
        x: 12
        y: root.height - 12 - root.e
        width: 324
        height: root.e
        radius: 28 - 10 * root.c
        clip: true
        color: CapsuleLogic.translucent ? Theme.fade(Theme.window, 0.32) : Theme.window
        border.width: 1
        border.color: CapsuleLogic.translucent ? Theme.fade(Theme.text, 0.09) : Theme.border
        Accessible.role: Accessible.Grouping
        Accessible.name: Texts.t("mini.capsule")

        Pill {
            objectName: "pill"
            visible: root.c < 0.98
            opacity: 1 - root.c
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            turn: root.turn
            count: root.count
            still: root.still
            onDragStarted: (at) => CapsuleLogic.dragStart(at)
            onDragMoved: (at) => CapsuleLogic.dragMove(at)
            onDragEnded: CapsuleLogic.dragEnd()
        }
        Panel {
            objectName: "panel"
            visible: root.c > 0.02
            opacity: root.c
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: CapsuleLogic.openHeight
            still: root.still
            onDragStarted: (at) => CapsuleLogic.dragStart(at)
            onDragMoved: (at) => CapsuleLogic.dragMove(at)
            onDragEnded: CapsuleLogic.dragEnd()
        }
    }
}
