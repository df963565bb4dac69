// The segment section: the title with the segment count, the bar of the whole file, its
// legend, then a lane per connection until the task completes.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Bridge
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Viz

Item {
    id: map
    property string taskId
    // The frame time of the bar, Unix milliseconds.
    property alias time: bar.time
    readonly property alias animating: frames.running
    readonly property alias lanes: bar.lanes

    implicitWidth: 340
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: map.width
        SectionTitle {
            objectName: "title"
            width: column.width
            title: bar.title
            note: bar.note
        }
        SegmentBox {
            id: bar
            objectName: "bar"
            width: column.width
            height: 22
            taskId: map.taskId
        }
        Flow {
            objectName: "legend"
            width: column.width
            topPadding: 8
            spacing: 14
            Legend { label: bar.legend[0]; color: Theme.brand; textColor: Theme.muted }
            Legend { label: bar.legend[1]; color: Theme.fade(Theme.brand, 0.55); textColor: Theme.muted }
            Legend { label: bar.legend[2]; color: Theme.fade(Theme.text, 0.12); textColor: Theme.muted }
        }
        Column {
            objectName: "lanes"
            width: column.width
            visible: bar.lanes > 0
            topPadding: 14
            spacing: 7
            Repeater {
                model: bar.lanes
                delegate: Lane {
                    required property int index
                    width: column.width
                    connection: index + 1
                    taskId: map.taskId
                }
            }
        }
    }
    FrameAnimation {
        id: frames
        running: bar.animating
        onTriggered: bar.frame(ViewModel.now())
    }
}
