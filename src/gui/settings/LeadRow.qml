// A settings row: an optional leading item, the title with its hint, and the trailing
// control on the right. With a key, the text column is keyed key + "-name" and a click on it
// is reported.
import QtQuick
import Wendloft.Theme

Item {
    id: row
    property string key
    property string title
    property string hint
    // Drawn before the text, and on the right.
    property Component lead
    default property alias trailing: trail.data
    signal textClicked()

    width: parent ? parent.width : implicitWidth
    implicitWidth: 28 + leading.implicitWidth + (row.lead ? 12 : 0) + texts.implicitWidth + 16 + trail.implicitWidth
    implicitHeight: Math.max(44, 20 + Math.max(texts.implicitHeight, trail.implicitHeight, leading.implicitHeight))

    Loader {
        id: leading
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        active: row.lead !== null
        sourceComponent: row.lead
    }
    Column {
        id: texts
        objectName: row.key === "" ? "" : row.key + "-name"
        x: row.lead ? leading.x + leading.width + 12 : 14
        width: Math.max(0, trail.x - 16 - x)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "title"
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "hint"
            visible: row.hint !== ""
            width: parent.width
            text: row.hint
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
    }
    MouseArea {
        x: texts.x
        y: texts.y
        width: texts.width
        height: texts.height
        enabled: row.key !== ""
        onClicked: row.textClicked()
    }
    Row {
        id: trail
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
    }
}
