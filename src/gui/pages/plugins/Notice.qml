// A tinted notice box: an icon, a title and an optional body in the notice's colour.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Rectangle {
    id: notice
    property string icon
    property string title
    property string body
    property color tone: Theme.brand

    implicitHeight: row.implicitHeight + 22
    radius: 10
    color: Theme.fade(tone, 0.1)
    border.width: 1
    border.color: Theme.fade(tone, 0.28)

    RowLayout {
        id: row
        x: 12
        y: 11
        width: notice.width - 24
        spacing: 10
        Image {
            objectName: "icon"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            sourceSize.width: 32
            sourceSize.height: 32
            source: Theme.icon(notice.icon, notice.tone)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 3
            Text {
                objectName: "title"
                Layout.fillWidth: true
                // Wrapped text takes the row's width, never its own: no relayout loop.
                Layout.preferredWidth: 0
                text: notice.title
                textFormat: Text.PlainText
                color: notice.tone
                font.pixelSize: 13
                font.weight: 600
                wrapMode: Text.Wrap
            }
            TextEdit {
                objectName: "body"
                visible: notice.body !== ""
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                readOnly: true
                selectByMouse: true
                text: notice.body
                textFormat: TextEdit.PlainText
                color: Theme.text
                font.pixelSize: 12
                wrapMode: TextEdit.Wrap
            }
        }
    }
}
