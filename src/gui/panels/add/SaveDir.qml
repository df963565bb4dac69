// The folder row of the advanced options: the task's folder, else the default one muted; a
// button back to the default, and one that opens the folder dialog.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

RowLayout {
    id: folderRow
    objectName: "adv-save-dir"
    readonly property var dir: AddLogic.saveDir
    spacing: 6

    Image {
        Layout.preferredWidth: 14
        Layout.preferredHeight: 14
        sourceSize.width: 28
        sourceSize.height: 28
        source: Theme.icon("Folder", Theme.muted)
    }
    TextEdit {
        objectName: "adv-dir-text"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: folderRow.dir.folder ?? ""
        color: folderRow.dir.own === true ? Theme.text : Theme.muted
        selectionColor: Theme.fade(Theme.brand, 0.35)
        selectedTextColor: Theme.text
        font.pixelSize: 12
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.NoWrap
        clip: true
    }
    TextButton {
        objectName: "adv-dir-reset"
        visible: folderRow.dir.own === true
        text: Texts.t("add.advanced.save_dir.reset")
        onClicked: AddLogic.resetSaveDir()
    }
    PanelButton {
        objectName: "adv-dir"
        text: Texts.t("settings.choose")
        label: Texts.t("add.advanced.save_dir.choose")
        onClicked: AddLogic.chooseFolder()
    }
}
