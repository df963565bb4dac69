// The scrolled sections of the drawer, 24 apart: the status block, the speed chart with two
// samples or more, then for a torrent the piece map, its files and its swarm, for any other
// task the segment map; then the Info rows and the request headers.
import QtQuick
import Wendloft.Viz
import Wendloft.Panels.Detail

Column {
    id: sections
    property string taskId
    // DetailLogic's task, files and swarm maps.
    property var task: ({})
    property var files: ({})
    property var swarm: ({})

    spacing: 24

    StatusBlock {
        objectName: "detail-status"
        width: sections.width
        task: sections.task
        tiles: DetailLogic.tiles
    }
    SpeedChart {
        objectName: "detail-speed"
        width: sections.width
        visible: sections.task.chart === true
        taskId: visible ? sections.taskId : ""
    }
    PieceMap {
        objectName: "detail-pieces"
        width: sections.width
        contentWidth: sections.width
        visible: sections.task.torrent === true
        taskId: visible ? sections.taskId : ""
    }
    FileList {
        objectName: "detail-files"
        width: sections.width
        visible: sections.task.torrent === true && sections.files.shown === true
        files: sections.files
        onSelectAll: (on) => DetailLogic.selectAll(on)
        onSelect: (index, on) => DetailLogic.selectFile(index, on)
    }
    SwarmSection {
        objectName: "detail-swarm"
        width: sections.width
        visible: sections.task.torrent === true && sections.swarm.shown === true
        swarm: sections.swarm
    }
    SegmentMap {
        objectName: "detail-segments"
        width: sections.width
        visible: sections.task.torrent !== true
        taskId: visible ? sections.taskId : ""
    }
    InfoSection {
        objectName: "detail-info"
        width: sections.width
        rows: DetailLogic.info
        onCopyLink: DetailLogic.copyFullLink()
    }
    HeaderSection {
        objectName: "detail-headers"
        width: sections.width
        visible: DetailLogic.headers.length > 0
        headers: DetailLogic.headers
    }
}
