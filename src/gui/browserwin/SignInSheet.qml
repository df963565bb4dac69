// The sign-in sheet over the window while a page's sign-in request waits for the user: the
// host, the realm, the failure line after a refused answer, the two fields, the remember box
// (not in a private window) and the buttons. Enter in either field signs in; Escape cancels.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Popup {
    id: sheet
    objectName: "signin"
    property BrowserPromptsLogic prompts
    readonly property bool wanted: prompts !== null && prompts.signInShown

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape

    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    onOpened: if (prompts.takeSignInFocus()) user.forceActiveFocus()
    onClosed: if (wanted) prompts.cancelSignIn()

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
        objectName: "signin-column"
        width: 360
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Image {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                sourceSize.width: 40
                sourceSize.height: 40
                source: Theme.icon("Lock", Theme.accent)
            }
            Text {
                objectName: "signin-title"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: Texts.fill("browser.auth.title", {Host: sheet.prompts ? sheet.prompts.signInHost : ""})
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 15
                font.weight: 600
                elide: Text.ElideRight
            }
        }
        Text {
            objectName: "signin-body"
            Layout.fillWidth: true
            text: Texts.fill(sheet.prompts && sheet.prompts.signInProxy ? "browser.auth.proxy" : "browser.auth.body",
                             {Host: sheet.prompts ? sheet.prompts.signInHost : ""})
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 13
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "signin-realm"
            Layout.fillWidth: true
            visible: sheet.prompts !== null && sheet.prompts.signInRealm !== ""
            text: Texts.fill("browser.auth.realm", {Realm: sheet.prompts ? sheet.prompts.signInRealm : ""})
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            elide: Text.ElideRight
        }
        Text {
            objectName: "signin-failed"
            Layout.fillWidth: true
            visible: sheet.prompts !== null && sheet.prompts.signInFailed
            text: Texts.t("browser.auth.failed")
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        TextField {
            id: user
            objectName: "signin-user"
            Layout.fillWidth: true
            placeholderText: Texts.t("browser.auth.user")
            Accessible.name: Texts.t("browser.auth.user")
            text: sheet.prompts ? sheet.prompts.user : ""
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
                border.color: user.activeFocus ? Theme.brand : Theme.border
            }
            onTextEdited: sheet.prompts.user = text
            onAccepted: sheet.prompts.submitSignIn()
        }
        TextField {
            id: password
            objectName: "signin-password"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: Texts.t("browser.auth.password")
            Accessible.name: Texts.t("browser.auth.password")
            text: sheet.prompts ? sheet.prompts.password : ""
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
                border.color: password.activeFocus ? Theme.brand : Theme.border
            }
            onTextEdited: sheet.prompts.password = text
            onAccepted: sheet.prompts.submitSignIn()
        }
        CheckBox {
            id: remember
            objectName: "signin-remember"
            Layout.fillWidth: true
            visible: sheet.prompts !== null && sheet.prompts.signInCanRemember
            checked: sheet.prompts !== null && sheet.prompts.remember
            text: Texts.t("browser.auth.remember")
            padding: 0
            spacing: 8
            focusPolicy: Qt.NoFocus
            Accessible.name: text
            onToggled: sheet.prompts.remember = checked
            indicator: Rectangle {
                x: remember.leftPadding
                y: (remember.height - height) / 2
                implicitWidth: 15
                implicitHeight: 15
                radius: 4
                color: remember.checked ? Theme.brand : "transparent"
                border.width: remember.checked ? 0 : 1
                border.color: Theme.muted
                Image {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    sourceSize.width: 20
                    sourceSize.height: 20
                    visible: remember.checked
                    source: Theme.icon("Check", "#ffffff")
                }
            }
            contentItem: Text {
                leftPadding: remember.indicator.width + remember.spacing
                text: remember.text
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 12
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            SheetButton {
                objectName: "signin-cancel"
                text: Texts.t("browser.auth.cancel")
                onClicked: sheet.prompts.cancelSignIn()
            }
            SheetButton {
                objectName: "signin-ok"
                primary: true
                text: Texts.t("browser.auth.ok")
                onClicked: sheet.prompts.submitSignIn()
            }
        }
    }
}
