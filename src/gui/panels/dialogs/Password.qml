// The archive-password dialog of a task whose extraction waits for a password. The typed text
// lives in the view model only; it is emptied after each attempt and when the dialog closes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Dialogs

Modal {
    id: dialog
    objectName: "password"
    readonly property var shows: Dialogs.revision >= 0 ? Dialogs.password() : ({shown: false})

    wanted: shows.shown === true
    contentWidth: 340
    onDismissed: Dialogs.cancelPassword()
    onOpened: field.forceActiveFocus()

    ColumnLayout {
        objectName: "password-dialog"
        anchors.fill: parent
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                spacing: 8
                Image {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    sourceSize.width: 32
                    sourceSize.height: 32
                    source: Theme.icon("Lock", Theme.warning)
                }
                Text {
                    objectName: "password-title"
                    text: Texts.t("password.title")
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: 600
                }
            }
            Text {
                objectName: "password-hint"
                Layout.fillWidth: true
                text: dialog.shows.hint ?? ""
                color: Theme.muted
                font.pixelSize: 12
                lineHeight: 1.45
                wrapMode: Text.Wrap
            }
        }

        TextField {
            id: field
            objectName: "password-input"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: Texts.t("password.field")
            Accessible.name: Texts.t("password.field")
            text: dialog.shows.text ?? ""
            color: Theme.text
            placeholderTextColor: Theme.muted
            selectByMouse: true
            font.pixelSize: 13
            leftPadding: 10
            rightPadding: 10
            background: Rectangle {
                implicitHeight: 32
                radius: 8
                color: Theme.window
                border.width: 1
                border.color: field.activeFocus ? Theme.brand : Theme.border
            }
            onTextEdited: Dialogs.setPassword(text)
            onAccepted: Dialogs.submitPassword()
        }

        Text {
            objectName: "password-wrong"
            Layout.fillWidth: true
            visible: dialog.shows.wrong === true
            text: Texts.t("password.wrong")
            color: Theme.danger
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            DialogButton {
                objectName: "password-skip"
                text: Texts.t("password.skip")
                onClicked: Dialogs.skipPassword()
            }
            Item {
                Layout.fillWidth: true
            }
            DialogButton {
                objectName: "password-cancel"
                text: Texts.t("password.cancel")
                onClicked: Dialogs.cancelPassword()
            }
            DialogButton {
                objectName: "password-ok"
                primary: true
                text: Texts.t("password.extract")
                onClicked: Dialogs.submitPassword()
            }
        }
    }
}
