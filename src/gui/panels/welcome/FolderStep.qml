// The first step: where downloads go, and "Change…".
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Welcome

Column {
    id: step
    objectName: "welcome-folder"
    spacing: 20

    Heading {
        width: step.width
        title: Texts.t("welcome.folder.title")
        body: Texts.t("welcome.folder.body")
    }
    Card {
        width: step.width
        Item {
            width: parent.width
            implicitHeight: folderRow.implicitHeight + 24
        RowLayout {
            id: folderRow
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 10
            Image {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Layout.minimumWidth: 18
                sourceSize.width: 36
                sourceSize.height: 36
                source: Theme.icon("Folder", Theme.brand)
            }
            TextEdit {
                objectName: "welcome-folder-path"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: WelcomeLogic.folder
                color: Theme.text
                selectionColor: Theme.fade(Theme.brand, 0.35)
                selectedTextColor: Theme.text
                font.pixelSize: 13
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                clip: true
            }
            WizardButton {
                objectName: "welcome-choose"
                text: Texts.t("welcome.folder.choose")
                onClicked: WelcomeLogic.chooseFolder()
            }
        }
        }
    }
    Text {
        width: step.width
        horizontalAlignment: Text.AlignHCenter
        text: Texts.t("welcome.folder.later")
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
