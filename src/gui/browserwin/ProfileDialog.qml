// The identity dialog over the window: a name for a new or renamed identity, or the
// confirmation that clears or deletes one, with the error line of a refusal. Escape or a
// press outside cancels.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Popup {
    id: sheet
    property BrowserWindowLogic window
    readonly property bool wanted: logic.shown && logic.dialog !== ""
    // A close of our own: no cancel is told.
    property bool answering: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 340 + leftPadding + rightPadding
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    ProfileLogic {
        id: logic
        window: sheet.window
    }

    function sync() {
        if (wanted && !visible) open()
        else if (!wanted && visible) {
            answering = true
            close()
            answering = false
        }
    }
    onWantedChanged: sync()
    Component.onCompleted: sync()
    onAboutToHide: if (wanted && !answering) logic.cancel()
    onOpened: if (logic.named) name.forceActiveFocus()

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
        objectName: "profile-dialog"
        width: sheet.availableWidth
        spacing: 12
        Text {
            objectName: "profile-title"
            Layout.fillWidth: true
            text: logic.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
            lineHeight: 1.35
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "profile-body"
            Layout.fillWidth: true
            Layout.preferredHeight: text === "" ? 0 : implicitHeight
            text: logic.body
            textFormat: Text.PlainText
            color: Theme.muted
            // 12.5 pixels.
            font.pointSize: 9.375
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Boxed {
            Layout.fillWidth: true
            Layout.preferredHeight: logic.named ? 32 : 0
            opacity: logic.named ? 1 : 0
            focused: name.activeFocus
            TextInput {
                id: name
                objectName: "profile-name"
                Layout.fillWidth: true
                Layout.fillHeight: true
                enabled: logic.named
                verticalAlignment: TextInput.AlignVCenter
                text: logic.name
                color: Theme.text
                selectionColor: Theme.fade(Theme.accent, 0.35)
                selectByMouse: true
                clip: true
                font.pixelSize: 13
                Accessible.role: Accessible.EditableText
                Accessible.name: Texts.t("browser.profile.name")
                onTextEdited: logic.name = text
                onAccepted: if (!logic.busy) logic.confirm()
                Text {
                    anchors.fill: parent
                    visible: name.text === ""
                    verticalAlignment: Text.AlignVCenter
                    text: Texts.t("browser.profile.name.placeholder")
                    textFormat: Text.PlainText
                    color: Theme.fade(Theme.muted, 0.8)
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }
        }
        Text {
            objectName: "profile-error"
            Layout.fillWidth: true
            Layout.preferredHeight: text === "" ? 0 : implicitHeight
            text: logic.error
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            PanelButton {
                objectName: "profile-cancel"
                text: Texts.t("browser.profile.cancel")
                onClicked: logic.cancel()
            }
            PanelButton {
                objectName: "profile-ok"
                text: logic.ok
                primary: true
                danger: logic.danger
                disabled: logic.busy
                onClicked: logic.confirm()
            }
        }
    }
}
