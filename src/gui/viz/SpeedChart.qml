// The speed section: the title with the peak speed, then the chart. While the line moves,
// every frame sets the chart's time from the view model's clock.
import QtQuick
import Wendloft.Bridge
import Wendloft.Components
import Wendloft.Viz

Item {
    id: chart
    property string taskId
    // The frame time, Unix milliseconds.
    property alias time: box.time
    readonly property alias animating: frames.running

    implicitWidth: 340
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: chart.width
        SectionTitle {
            objectName: "title"
            width: column.width
            title: box.title
            note: box.note
        }
        SpeedBox {
            id: box
            objectName: "box"
            width: column.width
            height: 64
            taskId: chart.taskId
        }
    }
    FrameAnimation {
        id: frames
        running: box.animating
        onTriggered: box.frame(ViewModel.now())
    }
}
