// The bar under the toolbar while pop-ups are held back: how many, Allow (the newest, in this
// window) and Dismiss.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Rectangle {
    id: bar
    objectName: "popup-bar"
    property BrowserPromptsLogic prompts
    readonly property int count: prompts ? prompts.popups : 0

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
            source: Theme.icon("Warning", Theme.muted)
        }
        Text {
            objectName: "popup-text"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: bar.count > 1 ? Texts.fill("browser.popup.blocked.many", {Count: bar.count}) : Texts.t("browser.popup.blocked")
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
            elide: Text.ElideRight
        }
        SheetButton {
            objectName: "popup-allow"
            implicitHeight: 24
            text: Texts.t("browser.popup.allow")
            onClicked: bar.prompts.allowPopup()
        }
        Rectangle {
            objectName: "popup-dismiss"
            readonly property bool hovered: dismissMouse.containsMouse
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            radius: 12
            color: hovered ? Theme.fade(Theme.text, 0.08) : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: Texts.t("browser.popup.dismiss")
            ToolTip.visible: hovered
            ToolTip.text: Texts.t("browser.popup.dismiss")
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
                onClicked: bar.prompts.dismissPopups()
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
