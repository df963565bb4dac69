pragma ComponentBehavior: Bound
// The closed card: the current task's line (and, during a slide, the previous one's), the
// total speed with the rotation indicator, the track and the tasks' progress edges.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Mini

Item {
    id: pill
    // The rotation of Capsule at the frame's time.
    property var turn: ({})
    property int count: 0
    property bool still: false
    readonly property bool sliding: turn.previous !== undefined && turn.previous >= 0
    readonly property real p: turn.p !== undefined ? turn.p : 1
    readonly property var current: CapsuleLogic.count >= 0 ? CapsuleLogic.task(turn.current || 0) : ({})
    readonly property var previous: sliding && CapsuleLogic.count >= 0 ? CapsuleLogic.task(turn.previous) : ({})
    signal dragStarted(point at)
    signal dragMoved(point at)
    signal dragEnded()

    height: 56

    DragRegion {
        anchors.fill: parent
        onDragStarted: (at) => pill.dragStarted(at)
        onDragMoved: (at) => pill.dragMoved(at)
        onDragEnded: pill.dragEnded()
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 20
        spacing: 12

        Item {
            objectName: "lines"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredHeight: 56
            clip: true
            PillTask {
                objectName: "line-previous"
                visible: pill.sliding
                task: pill.previous
                offset: -22 * pill.p
                opacity: 1 - pill.p
            }
            PillTask {
                objectName: "line-current"
                task: pill.current
                offset: 22 * (1 - pill.p)
                opacity: pill.p
            }
        }
        ColumnLayout {
            spacing: 5
            SpeedFigure {
                objectName: "pill-speed"
                Layout.alignment: Qt.AlignRight
                speed: CapsuleLogic.speed
                size: 16
            }
            Dots {
                objectName: "dots"
                Layout.alignment: Qt.AlignRight
                visible: pill.count > 1
                current: pill.turn.current || 0
                count: pill.count
                still: pill.still
            }
        }
    }
    Rectangle {
        objectName: "track"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 3
        color: Theme.fade(Theme.text, 0.06)
    }
    // The edges of the previous task (while sliding) and of the current one show.
    Repeater {
        model: CapsuleLogic.edges
        delegate: EdgeBar {
            id: bar
            still: pill.still
            opacity: bar.key === pill.current.id ? pill.p
                   : pill.sliding && bar.key === pill.previous.id ? 1 - pill.p : 0
        }
    }
}
