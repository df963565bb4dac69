// The drawer's header: the kind tile, the name with its source and method (after the official
// mark when the task comes from an official source), and the close button.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Item {
    id: header
    // DetailLogic's task map.
    property var task: ({})
    readonly property color kindColor: Theme.kindColor(task.kind || "")
    signal close()

    implicitHeight: row.implicitHeight + 18 + 16

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 18
        anchors.rightMargin: 14
        anchors.leftMargin: 20
        spacing: 12

        Rectangle {
            objectName: "tile"
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            Layout.minimumWidth: 44
            radius: 11
            color: Theme.fade(header.kindColor, 0.14)
            Image {
                objectName: "kind"
                anchors.centerIn: parent
                width: 24
                height: 24
                sourceSize.width: 48
                sourceSize.height: 48
                source: Theme.icon(Theme.kindIcon(header.task.kind || ""), header.kindColor)
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 4
            Text {
                objectName: "name"
                Layout.fillWidth: true
                text: header.task.name || ""
                color: Theme.text
                font.pixelSize: 15
                font.weight: 600
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Image {
                    objectName: "trusted"
                    visible: header.task.trusted === true
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    sourceSize.width: 24
                    sourceSize.height: 24
                    source: Theme.icon("Verified", Theme.brand)
                }
                Text {
                    objectName: "official"
                    visible: header.task.trusted === true
                    text: Texts.t("task.trusted")
                    color: Theme.brand
                    font.pixelSize: 11
                    wrapMode: Text.NoWrap
                }
                Text {
                    visible: header.task.trusted === true
                    text: "·"
                    color: Theme.muted
                    font.pixelSize: 11
                    wrapMode: Text.NoWrap
                }
                Text {
                    objectName: "source"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: header.task.source || ""
                    color: Theme.muted
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        ActionButton {
            objectName: "close"
            Layout.alignment: Qt.AlignTop
            icon: "Cross"
            label: Texts.t("action.close")
            onClicked: header.close()
        }
    }
}
