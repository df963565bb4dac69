// A row with a text to copy: its title and hint beside the Copy button, then the text shown
// in a monospace box. What is copied may differ from what is shown.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: row
    property string key
    property SettingsBridge page
    property string title
    property string hint
    property string shown
    property string copied

    width: parent ? parent.width : 0
    topPadding: 10
    bottomPadding: 10
    leftPadding: 14
    rightPadding: 14
    spacing: 8

    RowLayout {
        width: row.width - 28
        spacing: 16
        Column {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2
            Text {
                width: parent.width
                text: row.title
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: row.hint
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 11
                lineHeight: 1.4
                wrapMode: Text.Wrap
            }
        }
        CopyButton {
            key: row.key
            page: row.page
            text: row.copied
            toast: Texts.t("toast.copied")
        }
    }
    Rectangle {
        width: row.width - 28
        height: code.implicitHeight
        radius: 8
        color: Theme.fade(Theme.text, 0.04)
        TextEdit {
            id: code
            objectName: row.key + "-text"
            width: parent.width
            topPadding: 10
            bottomPadding: 10
            leftPadding: 12
            rightPadding: 12
            text: row.shown
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.text
            selectionColor: Theme.fade(Theme.accent, 0.35)
            font.family: "monospace"
            font.pixelSize: 12
        }
    }
}
