// The warning drawn in place of the page while a certificate fault of the page's host waits:
// the host and the fault, the certificate's fingerprint, Back to Safety and, when the fault
// may be passed over, Continue Anyway.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Rectangle {
    id: page
    objectName: "cert"
    property BrowserPromptsLogic prompts

    color: Theme.surface

    ColumnLayout {
        objectName: "cert-column"
        anchors.centerIn: parent
        width: Math.min(480, page.width)
        spacing: 14

        Image {
            Layout.leftMargin: 24
            Layout.topMargin: 24
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            sourceSize.width: 80
            sourceSize.height: 80
            source: Theme.icon("Warning", Theme.danger)
        }
        Text {
            objectName: "cert-title"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: Texts.t("browser.cert.title")
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 20
            font.weight: 600
            wrapMode: Text.Wrap
        }
        TextEdit {
            objectName: "cert-body"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            readOnly: true
            selectByMouse: true
            text: Texts.fill("browser.cert.body", {Host: page.prompts ? page.prompts.certHost : "",
                                                   Error: page.prompts ? page.prompts.certError : ""})
            textFormat: TextEdit.PlainText
            color: Theme.muted
            selectionColor: Theme.fade(Theme.accent, 0.35)
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 2
            Text {
                text: Texts.t("browser.cert.fingerprint")
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 11
            }
            TextEdit {
                objectName: "cert-fingerprint"
                readOnly: true
                selectByMouse: true
                text: page.prompts ? page.prompts.certFingerprint : ""
                textFormat: TextEdit.PlainText
                color: Theme.text
                selectionColor: Theme.fade(Theme.accent, 0.35)
                font.family: "monospace"
                font.pixelSize: 11
            }
        }
        RowLayout {
            Layout.leftMargin: 24
            Layout.topMargin: 4
            spacing: 8
            SheetButton {
                objectName: "cert-back"
                primary: true
                text: Texts.t("browser.cert.back")
                onClicked: page.prompts.certBack()
            }
        }
        RowLayout {
            Layout.leftMargin: 24
            spacing: 8
            visible: page.prompts !== null && page.prompts.certOverridable
            SheetButton {
                objectName: "cert-continue"
                danger: true
                text: Texts.t("browser.cert.continue")
                onClicked: page.prompts.certContinue()
            }
        }
        Text {
            objectName: "cert-note"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 24
            text: Texts.t(page.prompts && !page.prompts.certOverridable ? "browser.cert.final" : "browser.cert.note")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }
}
