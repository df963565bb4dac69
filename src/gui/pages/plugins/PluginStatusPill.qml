// An installed plugin's status as a pill in the status's colour.
import QtQuick
import Wendloft.Theme
import Wendloft.Pages.Plugins

Rectangle {
    id: pill
    objectName: "statusPill"
    property string status
    readonly property color tone: Theme[Plugins.statusTone(status)]
    readonly property alias text: label.text

    implicitWidth: row.implicitWidth + 18
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    color: Theme.fade(tone, 0.12)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Rectangle {
            objectName: "dot"
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: pill.tone
        }
        Text {
            id: label
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: Plugins.statusText(pill.status)
            textFormat: Text.PlainText
            color: pill.tone
            font.pixelSize: 11
            font.weight: 600
        }
    }
}
