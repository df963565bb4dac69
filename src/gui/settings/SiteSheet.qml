// The sheet that confirms clearing a site or a whole identity, open while the pane asks:
// the question, what it clears, the error of a failed try, Cancel and Clear (disabled while
// the clear runs). Cancel, Escape or a press outside drop the question.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Popup {
    id: sheet
    property SitesView view
    readonly property bool wanted: view !== null && view.sheetShown
    // A close is under way (its own or a dismissal).
    property bool hiding: false

    objectName: "site-clear"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 22
    contentWidth: 340
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function sync() {
        if (hiding)
            return
        if (wanted && !visible)
            open()
        else if (!wanted && visible)
            close()
    }
    onWantedChanged: sync()
    Component.onCompleted: sync()
    onAboutToHide: {
        hiding = true
        if (wanted)
            view.closeSheet()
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

    Column {
        objectName: "site-clear"
        width: 340
        spacing: 12

        Text {
            objectName: "site-clear-title"
            width: parent.width
            text: sheet.view ? sheet.view.sheetTitle : ""
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
            lineHeight: 1.35
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "site-clear-body"
            width: parent.width
            text: sheet.view ? sheet.view.sheetBody : ""
            textFormat: Text.PlainText
            color: Theme.muted
            // Whole pixels only: 12.5 rounds up.
            font.pixelSize: 13
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "site-clear-error"
            visible: text !== ""
            width: parent.width
            text: sheet.view ? sheet.view.sheetError : ""
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
        Item {
            width: parent.width
            height: buttons.implicitHeight
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8
                RowButton {
                    key: "site-clear-cancel"
                    text: Texts.t("settings.sites.clear.cancel")
                    onClicked: sheet.view.closeSheet()
                }
                Rectangle {
                    id: ok
                    objectName: "site-clear-ok"
                    enabled: sheet.view !== null && !sheet.view.sheetBusy
                    implicitWidth: okLabel.implicitWidth + 24
                    implicitHeight: 28
                    radius: 7
                    color: okMouse.pressed ? Qt.darker(Theme.danger, 1.15)
                                           : okMouse.containsMouse ? Qt.lighter(Theme.danger, 1.08) : Theme.danger
                    opacity: enabled ? 1 : 0.5
                    Accessible.role: Accessible.Button
                    Accessible.name: okLabel.text
                    Text {
                        id: okLabel
                        objectName: "label"
                        anchors.centerIn: parent
                        text: Texts.t("settings.sites.clear.ok")
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 12
                        font.weight: 500
                    }
                    MouseArea {
                        id: okMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: ok.enabled
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sheet.view.confirmClear()
                    }
                }
            }
        }
    }
}
