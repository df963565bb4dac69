// The bar under the toolbar while downloads the page started by itself wait: how many, Allow
// (all of them to Wendloft) and Dismiss.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Rectangle {
    id: bar
    objectName: "download-bar"
    property BrowserPromptsLogic prompts
    readonly property int count: prompts ? prompts.downloads : 0

    visible: count > 0
    implicitHeight: row.implicitHeight + 12 + 1
    color: Theme.fade(Theme.accent, 0.12)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 6
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        Image {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            sourceSize.width: 28
            sourceSize.height: 28
            source: Theme.icon("ArrowDown", Theme.muted)
        }
        Text {
            objectName: "download-text"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: Texts.fill("browser.downloads.held", {Count: bar.count})
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
            elide: Text.ElideRight
        }
        SheetButton {
            objectName: "download-allow"
            implicitHeight: 24
            text: Texts.t("browser.downloads.allow")
            onClicked: bar.prompts.allowDownloads()
        }
        Rectangle {
            objectName: "download-dismiss"
            readonly property bool hovered: dismissMouse.containsMouse
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            radius: 12
            color: hovered ? Theme.fade(Theme.text, 0.08) : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: Texts.t("browser.downloads.dismiss")
            ToolTip.visible: hovered
            ToolTip.text: Texts.t("browser.downloads.dismiss")
            Image {
                anchors.centerIn: parent
                width: 11
                height: 11
                sourceSize.width: 22
                sourceSize.height: 22
                source: Theme.icon("Cross", Theme.muted)
            }
            MouseArea {
                id: dismissMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: bar.prompts.dismissDownloads()
            }
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.border
    }
}
