// The live transfer pictures as the task drawer shows them: the speed chart, segment bar
// and lanes of t1 and the piece grid of t3.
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
        SpeedChart { objectName: "speed-t1"; width: 340; taskId: "t1" }
        SegmentMap { objectName: "segments-t1"; width: 340; taskId: "t1" }
        PieceMap { objectName: "pieces-t3"; taskId: "t3" }
    }
}
