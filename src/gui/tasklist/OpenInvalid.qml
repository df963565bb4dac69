// Asks before a file whose signature is invalid is opened; dismissing it cancels.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Popup {
    id: ask
    objectName: "open-invalid"
    signal openAnyway()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    padding: 20
    width: 380
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        radius: 12
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Text {
            Layout.fillWidth: true
            text: Texts.t("task.open_invalid.title")
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: Texts.t("task.open_invalid.body")
            color: Theme.muted
            font.pixelSize: 12
            lineHeight: 1.3
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 6
            spacing: 8
            Rectangle {
                objectName: "cancel"
                implicitWidth: cancelText.implicitWidth + 24
                implicitHeight: 28
                radius: 8
                color: cancelMouse.containsMouse ? Theme.hover : "transparent"
                border.color: Theme.border
                border.width: 1
                Text {
                    id: cancelText
                    anchors.centerIn: parent
                    text: Texts.t("action.cancel")
                    color: Theme.text
                    font.pixelSize: 12
                    font.weight: 500
                }
                MouseArea {
                    id: cancelMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: ask.close()
                }
            }
            Rectangle {
                objectName: "open-anyway"
                implicitWidth: openText.implicitWidth + 24
                implicitHeight: 28
                radius: 8
                color: Theme.danger
                Text {
                    id: openText
                    anchors.centerIn: parent
                    text: Texts.t("action.open_anyway")
                    color: "white"
                    font.pixelSize: 12
                    font.weight: 500
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        ask.close()
                        ask.openAnyway()
                    }
                }
            }
        }
    }
}
