// How a torrent finds and reaches peers: five figures and at most one hint about a network
// that keeps peers away.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Column {
    id: section
    // DetailLogic's swarm map.
    property var swarm: ({})
    // The labels' column: 72, or the widest label up to 120.
    readonly property real labelWidth: {
        let widest = 72
        for (const r of (swarm.rows || [])) widest = Math.max(widest, Math.ceil(metrics.advanceWidth(r.label)))
        return Math.min(widest, 120)
    }

    FontMetrics {
        id: metrics
        font.pixelSize: 12
    }

    SectionTitle {
        objectName: "title"
        width: section.width
        title: Texts.t("detail.swarm.title")
    }
    Column {
        width: section.width
        spacing: 9
        Repeater {
            model: section.swarm.rows || []
            delegate: RowLayout {
                id: figure
                required property var modelData
                required property int index
                objectName: "swarm" + index
                width: section.width
                spacing: 12
                Text {
                    objectName: "label"
                    Layout.preferredWidth: section.labelWidth
                    Layout.minimumWidth: section.labelWidth
                    text: figure.modelData.label
                    color: Theme.muted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "value"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: figure.modelData.value
                    color: Theme.text
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        Rectangle {
            objectName: "swarm-hint"
            width: section.width
            visible: hint.text !== ""
            height: hint.implicitHeight + 16
            radius: 8
            color: Theme.fade(Theme.danger, 0.08)
            Text {
                id: hint
                objectName: "text"
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                text: section.swarm.hint || ""
                color: Theme.danger
                font.pixelSize: 12
                lineHeight: 1.45
                wrapMode: Text.Wrap
            }
        }
    }
}
