// One permission line: a check mark when granted, else an × and "Not allowed".
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

RowLayout {
    id: line
    property string text
    property bool granted
    property bool danger

    objectName: "permLine"
    spacing: 8

    Image {
        objectName: "mark"
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        Layout.preferredWidth: 14
        Layout.preferredHeight: 14
        sourceSize.width: 28
        sourceSize.height: 28
        source: Theme.icon(line.granted ? "Check" : "Cross", line.granted ? Theme.success : Theme.muted)
    }
    TextEdit {
        objectName: "text"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        readOnly: true
        selectByMouse: true
        text: line.text
        textFormat: TextEdit.PlainText
        color: line.danger ? Theme.danger : Theme.text
        font.pixelSize: 12
        wrapMode: TextEdit.Wrap
    }
    Text {
        objectName: "denied"
        visible: !line.granted
        Layout.alignment: Qt.AlignTop
        text: Texts.t("plugins.perm.denied")
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: Text.NoWrap
    }
}
