// One connection's lane, keyed "lane" and its number: the number, its segment's progress
// and its state.
import QtQuick
import QtQuick.Layouts
import Wendloft.Bridge
import Wendloft.Theme
import Wendloft.Viz

RowLayout {
    id: lane
    property string taskId
    property int connection
    // The frame time of the bar, Unix milliseconds.
    property alias time: bar.time
    readonly property alias animating: frames.running

    objectName: "lane" + connection
    spacing: 10

    Text {
        objectName: "label"
        Layout.preferredWidth: 26
        text: bar.label
        color: Theme.muted
        font.pixelSize: 10
        maximumLineCount: 1
    }
    LaneBox {
        id: bar
        objectName: "bar"
        Layout.fillWidth: true
        Layout.preferredHeight: 4
        taskId: lane.taskId
        connection: lane.connection
    }
    Text {
        objectName: "status"
        Layout.preferredWidth: 72
        horizontalAlignment: Text.AlignRight
        text: bar.status
        color: Theme.muted
        font.pixelSize: 10
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    FrameAnimation {
        id: frames
        running: bar.animating
        onTriggered: bar.frame(ViewModel.now())
    }
}
