// The verdict under an address setting: whether the plugin may reach the address, and what
// saving the typed one would do.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Pages.Plugins

RowLayout {
    id: line
    property string pluginId
    property string settingKey
    // The text in the setting's field now.
    property string typed
    readonly property var verdict: Plugins.reachLine(Plugins.revision, pluginId, settingKey, typed)
    readonly property alias text: sentence.text
    readonly property color tone: Theme[verdict.tone ?? "muted"]

    objectName: "reach-" + settingKey
    spacing: 6

    Image {
        objectName: "icon"
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
        Layout.preferredWidth: 12
        Layout.preferredHeight: 12
        sourceSize.width: 24
        sourceSize.height: 24
        source: Theme.icon(line.verdict.icon ?? "Check", line.tone)
    }
    TextEdit {
        id: sentence
        objectName: "sentence"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        readOnly: true
        selectByMouse: true
        text: line.verdict.text ?? ""
        textFormat: TextEdit.PlainText
        color: line.tone
        font.pixelSize: 11
        wrapMode: TextEdit.Wrap
    }
}
