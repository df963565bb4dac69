// One tool of the video-tools step: its icon, name, description and status, and at the right
// the progress, "Try Again", a spinner or "Ready" by its state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Welcome

Item {
    id: row
    // The tool's map of WelcomeLogic.tools.
    property var tool: ({})
    readonly property int toolState: tool.state === undefined ? 3 : tool.state

    objectName: "tool-" + (tool.name || "")
    implicitHeight: line.implicitHeight + 28

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        IconTile {
            Layout.minimumWidth: 36
            icon: row.tool.icon || ""
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "tool-title"
                    text: row.tool.title || ""
                    color: Theme.text
                    font.pixelSize: 14
                    font.weight: 500
                }
                Text {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: row.tool.description || ""
                    color: Theme.muted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
            }
            Text {
                objectName: "tool-status"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: row.tool.status || ""
                color: row.tool.alarm ? Theme.danger : Theme.muted
                font.pixelSize: 12
                lineHeight: 1.4
                maximumLineCount: 2
                elide: Text.ElideRight
                wrapMode: Text.Wrap
            }
        }
        PrepareProgress {
            visible: row.toolState === 1
            kind: row.tool.figure || "spinner"
            fraction: row.tool.fraction || 0
            text: row.tool.figureText || ""
        }
        WizardButton {
            objectName: "welcome-retry-" + (row.tool.name || "")
            visible: row.toolState === 2
            fontSize: 12
            text: Texts.t("welcome.tools.retry")
            onClicked: WelcomeLogic.retry(row.tool.name)
        }
        BusyIndicator {
            objectName: "tool-waiting"
            visible: row.toolState === 3
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            padding: 0
            running: visible
        }
        Row {
            objectName: "tool-ready"
            visible: row.toolState === 0
            spacing: 5
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                sourceSize.width: 28
                sourceSize.height: 28
                source: Theme.icon("Check", Theme.brand)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.t("welcome.tools.ready")
                color: Theme.brand
                font.pixelSize: 12
                wrapMode: Text.NoWrap
            }
        }
    }
}
