// The transfer pictures of tasks that do not move: t4 paused, t6 completed and t5 before
// its size is known.
import QtQuick
import Wendloft.Theme
import Wendloft.Viz

Rectangle {
    id: screen
    color: Theme.frost

    Column {
        x: 20
        y: 20
        width: 340
        spacing: 24
        SpeedChart { objectName: "speed-t4"; width: 340; taskId: "t4" }
        SegmentMap { objectName: "segments-t4"; width: 340; taskId: "t4" }
        SegmentMap { objectName: "segments-t6"; width: 340; taskId: "t6" }
        SegmentMap { objectName: "segments-t5"; width: 340; taskId: "t5" }
    }
}
