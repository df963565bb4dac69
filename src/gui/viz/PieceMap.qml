// The piece section laid out for a content width: the title with the piece counts, the
// grid of 24 cells a row, and its legend.
import QtQuick
import Wendloft.Bridge
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Viz

Item {
    id: map
    property string taskId
    property real contentWidth: 340
    // The frame time of the grid, Unix milliseconds.
    property alias time: grid.time
    readonly property alias animating: frames.running

    implicitWidth: contentWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: map.contentWidth
        SectionTitle {
            objectName: "title"
            width: column.width
            title: grid.title
            note: grid.note
        }
        PieceBox {
            id: grid
            objectName: "grid"
            layoutWidth: map.contentWidth
            width: map.contentWidth
            height: grid.gridHeight
            taskId: map.taskId
        }
        Flow {
            objectName: "legend"
            width: column.width
            topPadding: 8
            spacing: 14
            Legend { label: grid.legend[0]; color: Theme.brand; textColor: Theme.muted }
            Legend { label: grid.legend[1]; color: Theme.fade(Theme.brand, 0.5); textColor: Theme.muted }
            Legend { label: grid.legend[2]; color: Theme.fade(Theme.text, 0.12); textColor: Theme.muted }
        }
    }
    FrameAnimation {
        id: frames
        running: grid.animating
        onTriggered: grid.frame(ViewModel.now())
    }
}
