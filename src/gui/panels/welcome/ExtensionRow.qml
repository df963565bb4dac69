// One browser extension: the puzzle tile, its name and hint, and "Install", which opens its
// store page in the system's browser.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Welcome

Item {
    id: row
    property string key
    property string title
    property string hint

    implicitHeight: line.implicitHeight + 28

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        IconTile {
            Layout.minimumWidth: 36
            icon: "Puzzle"
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 3
            Text {
                Layout.fillWidth: true
                text: row.title
                color: Theme.text
                font.pixelSize: 14
                font.weight: 500
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: row.hint
                color: Theme.muted
                font.pixelSize: 12
                lineHeight: 1.4
                wrapMode: Text.Wrap
            }
        }
        WizardButton {
            objectName: row.key
            text: Texts.t("welcome.browser.install")
            onClicked: WelcomeLogic.install(row.key)
        }
    }
}
