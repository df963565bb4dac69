// The install-from-link sheet: an https link typed or pasted goes to the install sheet, which
// downloads and previews the package before anything is installed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Popup {
    id: sheet
    readonly property bool wanted: Plugins.linkOpen
    // A close is under way (its own or a dismissal).
    property bool hiding: false

    parent: Overlay.overlay
    modal: true
    focus: true
    padding: 0
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    x: parent ? 24 + (parent.width - 48 - width) / 2 : 0
    y: parent ? 52 + Math.max(0, (parent.height - 76 - height) / 2) : 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function sync() {
        if (hiding) return
        if (wanted && !visible) open()
        else if (!wanted && visible) close()
    }
    onWantedChanged: sync()
    Component.onCompleted: sync()
    onOpened: input.forceActiveFocus()
    onAboutToHide: {
        hiding = true
        if (wanted) Plugins.closeLink()
    }
    onClosed: {
        hiding = false
        sync()
    }

    Overlay.modal: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 52
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.bottomMargin: 24
            color: Qt.rgba(0, 0, 0, Theme.dark ? 89 / 255 : 31 / 255)
        }
    }
    background: SheetBox {}

    Item {
        objectName: "plugin-link"
        anchors.fill: parent
        implicitHeight: column.implicitHeight + 20 + 18
        Accessible.role: Accessible.Dialog
        Accessible.name: Texts.t("plugins.link.title")

        ColumnLayout {
            id: column
            x: 22
            y: 20
            width: parent.width - 44
            spacing: 14

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: Texts.t("plugins.link.title")
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 16
                    font.weight: 600
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: Texts.t("plugins.link.hint")
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 12
                    lineHeight: 1.5
                    wrapMode: Text.Wrap
                }
            }
            TextField {
                id: input
                objectName: "plugin-link-input"
                Layout.fillWidth: true
                implicitHeight: 34
                leftPadding: 10
                rightPadding: 10
                color: Theme.text
                font.pixelSize: 13
                selectByMouse: true
                placeholderText: "https://example.com/plugin.wendext"
                placeholderTextColor: Theme.muted
                Accessible.name: Texts.t("plugins.link.field")
                text: Plugins.link
                onTextEdited: Plugins.link = text
                onAccepted: if (Plugins.linkValid) Plugins.installLink()
                background: Rectangle {
                    radius: 8
                    color: Theme.surface
                    border.width: 1
                    border.color: input.activeFocus ? Theme.focus : Theme.border
                }
            }
            Text {
                objectName: "plugin-link-invalid"
                visible: Plugins.linkInvalid
                Layout.fillWidth: true
                Layout.topMargin: -6
                text: Texts.t("plugins.link.invalid")
                textFormat: Text.PlainText
                color: Theme.danger
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                PageButton {
                    objectName: "plugin-link-cancel"
                    text: Texts.t("plugins.install.cancel")
                    onClicked: Plugins.closeLink()
                }
                PageButton {
                    objectName: "plugin-link-go"
                    primary: true
                    enabled: Plugins.linkValid
                    text: Texts.t("plugins.link.continue")
                    onClicked: Plugins.installLink()
                }
            }
        }
    }
}
