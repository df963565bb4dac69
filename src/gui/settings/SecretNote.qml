// The note that the node keeps its passwords in an encrypted file, shown only while it does;
// the node is asked at every redraw.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Item {
    id: note
    property SettingsBridge page

    objectName: "secret-note"
    visible: links.secretsInFile
    implicitHeight: visible ? Math.max(lock.y + lock.height, texts.implicitHeight) : 0

    Integrations {
        id: links
        page: note.page
    }

    Image {
        id: lock
        x: 4
        y: 1
        width: 13
        height: 13
        sourceSize.width: 26
        sourceSize.height: 26
        source: Theme.icon("Lock", Theme.muted)
    }
    Column {
        id: texts
        x: lock.x + lock.width + 8
        width: Math.max(0, note.width - x - 4)
        spacing: 2
        TextEdit {
            objectName: "secret-title"
            width: parent.width
            text: Texts.t("settings.secrets.file")
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.muted
            selectionColor: Theme.fade(Theme.accent, 0.35)
            font.pixelSize: 11
            font.weight: 500
        }
        TextEdit {
            objectName: "secret-hint"
            width: parent.width
            text: Texts.t("settings.secrets.file.hint")
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.muted
            selectionColor: Theme.fade(Theme.accent, 0.35)
            font.pixelSize: 11
        }
    }
}
