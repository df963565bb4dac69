// The connection code card: the shortened code, "Copy" (the whole code, as a secret) and
// how the extension gets it.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Welcome

Card {
    id: card
    objectName: "welcome-code"
    property string code

    Item {
        width: parent.width
        implicitHeight: column.implicitHeight + 28
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.topMargin: 14
            anchors.bottomMargin: 14
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 3
                    Text {
                        text: Texts.t("settings.local.code")
                        color: Theme.text
                        font.pixelSize: 14
                        font.weight: 500
                    }
                    Text {
                        objectName: "welcome-code-text"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: card.code
                        color: Theme.muted
                        font.family: "monospace"
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        wrapMode: Text.NoWrap
                    }
                }
                WizardButton {
                    objectName: "welcome-copy-code"
                    text: Texts.t("settings.local.copy")
                    onClicked: WelcomeLogic.copyCode()
                }
            }
            Text {
                Layout.fillWidth: true
                text: Texts.t("settings.local.code.hint")
                color: Theme.muted
                font.pixelSize: 12
                lineHeight: 1.4
                wrapMode: Text.Wrap
            }
        }
    }
}
