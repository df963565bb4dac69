// One task line of the pill, shifted down by offset: the kind badge, the name and the second
// line.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Mini

Item {
    id: line
    // {id, name, kind, progress, edge} of CapsuleLogic.task.
    property var task: ({})
    property real offset: 0

    anchors.fill: parent
    anchors.topMargin: offset
    anchors.bottomMargin: -offset

    RowLayout {
        anchors.fill: parent
        spacing: 10
        KindBadge {
            objectName: "badge"
            diameter: 36
            kind: line.task.kind || ""
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 3
            Text {
                objectName: "name"
                Layout.fillWidth: true
                text: line.task.name || ""
                color: Theme.text
                font.pixelSize: 13
                font.weight: 500
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "progress"
                Layout.fillWidth: true
                text: line.task.progress || ""
                color: Theme.muted
                font.pixelSize: 11
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
