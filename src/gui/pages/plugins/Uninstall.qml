// The uninstall alert, open while the view model holds a plugin to uninstall: Cancel or
// Escape closes it and keeps the drawer; Uninstall removes the plugin in the background.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Popup {
    id: alert
    readonly property var shows: Plugins.uninstallAlert(Plugins.revision)
    readonly property bool wanted: Plugins.uninstalling !== "" && shows.title !== undefined
    // A close is under way (its own or a dismissal).
    property bool hiding: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 22
    width: 360
    closePolicy: Popup.CloseOnEscape

    function sync() {
        if (hiding) return
        if (wanted && !visible) open()
        else if (!wanted && visible) close()
    }
    onWantedChanged: sync()
    Component.onCompleted: sync()
    onAboutToHide: {
        hiding = true
        if (wanted) Plugins.cancelUninstall()
    }
    onClosed: {
        hiding = false
        sync()
    }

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
        objectName: "uninstall-alert"
        anchors.fill: parent
        spacing: 8
        Accessible.role: Accessible.AlertMessage
        Accessible.name: title.text

        Text {
            id: title
            objectName: "title"
            Layout.fillWidth: true
            text: alert.shows.title ?? ""
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "message"
            Layout.fillWidth: true
            text: alert.shows.message ?? ""
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 13
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 8
            Item { Layout.fillWidth: true }
            PageButton {
                objectName: "uninstall-cancel"
                implicitHeight: 32
                text: Texts.t("plugins.uninstall.cancel")
                onClicked: Plugins.cancelUninstall()
            }
            Rectangle {
                id: confirm
                objectName: "uninstall-confirm"
                readonly property bool hovered: confirmMouse.containsMouse
                implicitWidth: confirmText.implicitWidth + 28
                implicitHeight: 32
                radius: 8
                color: hovered ? Qt.darker(Theme.danger, 1.1) : Theme.danger
                Accessible.role: Accessible.Button
                Accessible.name: confirmText.text
                Text {
                    id: confirmText
                    anchors.centerIn: parent
                    text: Texts.t("plugins.uninstall.confirm")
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
                    onClicked: Plugins.confirmUninstall()
                }
            }
        }
    }
}
