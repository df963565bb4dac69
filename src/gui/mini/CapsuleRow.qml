// One task row of the open card: the kind badge, the name with its percent, the progress
// bar, how it goes, and the pause button, which keeps its place while it cannot pause.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Mini

Rectangle {
    id: row
    required property string key
    required property string name
    required property string kind
    required property string percent
    required property string how
    required property bool pausable
    required property var task
    property bool still: false

    objectName: "row-" + key
    implicitHeight: 56
    radius: 12
    color: hover.hovered ? Theme.fade(Theme.text, 0.05) : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: name

    HoverHandler { id: hover }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 8
        spacing: 11
        KindBadge {
            objectName: "badge"
            diameter: 34
            kind: row.kind
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "name"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: row.name
                    color: Theme.text
                    font.pixelSize: 13
                    font.weight: 500
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "percent"
                    text: row.percent
                    color: Theme.muted
                    font.pixelSize: 11
                    font.weight: 500
                    wrapMode: Text.NoWrap
                }
            }
            Bar {
                objectName: "bar"
                Layout.fillWidth: true
                task: row.task
                animated: !row.still
            }
            Text {
                objectName: "how"
                Layout.fillWidth: true
                text: row.how
                color: Theme.muted
                font.pixelSize: 11
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        IconButton {
            objectName: "pause-" + row.key
            icon: "Pause"
            label: Texts.t("action.pause")
            size: 24
            // Invisible, it keeps its place.
            opacity: row.pausable ? 1 : 0
            enabled: row.pausable
            onClicked: CapsuleLogic.pause(row.key)
        }
    }
}
