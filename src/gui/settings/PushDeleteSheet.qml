// The confirmation of a channel's deletion: a modal sheet over the window, open while a
// deletion waits for an answer. Escape or a press outside cancels.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Popup {
    id: sheet
    property PushList list
    readonly property bool wanted: list !== null && list.deleting !== ""
    // A close of our own: no cancel is told.
    property bool answering: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function sync() {
        if (wanted && !visible) open()
        else if (!wanted && visible) close()
    }
    onWantedChanged: sync()
    Component.onCompleted: sync()
    onAboutToHide: if (wanted && !answering) list.cancelDelete()

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, Theme.dark ? 89 / 255 : 31 / 255)
    }
    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        radius: 14
    }

    ColumnLayout {
        objectName: "push-delete-alert"
        width: sheet.availableWidth
        spacing: 10
        Text {
            objectName: "push-delete-title"
            Layout.fillWidth: true
            text: Texts.fill("settings.push.delete.title", {Name: sheet.list ? sheet.list.deleteName : ""})
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "push-delete-message"
            Layout.fillWidth: true
            text: Texts.t("settings.push.delete.message")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
            lineHeight: 1.3
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            RowButton {
                key: "push-delete-cancel"
                text: Texts.t("settings.push.cancel")
                onClicked: sheet.list.cancelDelete()
            }
            Rectangle {
                id: confirm
                objectName: "push-delete-confirm"
                implicitWidth: confirmText.implicitWidth + 24
                implicitHeight: 28
                radius: 7
                color: confirmMouse.pressed ? Qt.darker(Theme.danger, 1.15)
                                            : confirmMouse.containsMouse ? Qt.darker(Theme.danger, 1.07) : Theme.danger
                Accessible.role: Accessible.Button
                Accessible.name: confirmText.text
                Text {
                    id: confirmText
                    anchors.centerIn: parent
                    text: Texts.t("settings.push.delete")
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 12
                    font.weight: 500
                }
                MouseArea {
                    id: confirmMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        sheet.answering = true
                        sheet.list.confirmDelete()
                        sheet.answering = false
                    }
                }
            }
        }
    }
}
