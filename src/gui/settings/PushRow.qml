// One push channel in the pane's list: its name with the kind's chip and the events it
// tells of, the test and editor buttons and its switch, the status line, and its editor
// while open.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: row
    property SettingsBridge page
    property PushList list
    property string channel
    property string name
    property string kindKey
    property string events
    property bool busy
    property bool editing
    property bool on
    property string status
    property int tone

    width: parent ? parent.width : 0

    RowLayout {
        x: 14
        width: row.width - 28
        // At least 44 high with 10 above and 4 below.
        spacing: 12
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.topMargin: 10
            Layout.bottomMargin: 4
            implicitHeight: Math.max(30, texts.implicitHeight)
            Column {
                id: texts
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Row {
                    width: parent.width
                    spacing: 8
                    Text {
                        id: title
                        objectName: "push-" + row.channel + "-name"
                        width: Math.min(implicitWidth, parent.width - chip.width - 8)
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.name
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        id: chip
                        anchors.verticalCenter: parent.verticalCenter
                        width: chipText.implicitWidth + 14
                        height: chipText.implicitHeight + 2
                        radius: height / 2
                        color: Theme.fade(Theme.text, 0.06)
                        Text {
                            id: chipText
                            objectName: "push-" + row.channel + "-kind"
                            anchors.centerIn: parent
                            text: Texts.t(row.kindKey)
                            textFormat: Text.PlainText
                            color: Theme.muted
                            font.pixelSize: 11
                            wrapMode: Text.NoWrap
                        }
                    }
                }
                Text {
                    objectName: "push-" + row.channel + "-events"
                    width: parent.width
                    text: row.events
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
        }
        RowLayout {
            Layout.topMargin: 10
            Layout.bottomMargin: 4
            spacing: 8
            RowButton {
                key: "push-" + row.channel + "-test"
                enabled: !row.busy
                text: Texts.t(row.busy ? "settings.push.testing" : "settings.push.test")
                onClicked: row.list.test(row.channel)
            }
            RowButton {
                key: "push-" + row.channel + "-edit"
                text: Texts.t(row.editing ? "settings.push.close" : "settings.push.edit")
                onClicked: row.list.edit(row.channel)
            }
            SettingsToggle {
                key: "push-" + row.channel + "-on"
                label: Texts.fill("settings.push.enabled", {Name: row.name})
                checked: row.on
                onToggled: on => row.list.setOn(row.channel, on)
            }
        }
    }
    TextEdit {
        objectName: "push-" + row.channel + "-status"
        x: 14
        width: row.width - 28
        bottomPadding: 10
        text: row.status
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: row.tone === 2 ? Theme.danger : row.tone === 1 ? Theme.accent : Theme.muted
        selectionColor: Theme.fade(Theme.accent, 0.35)
        font.pixelSize: 11
    }
    Loader {
        id: editor
        active: row.editing
        width: row.width
        source: "PushEditor.qml"
        Binding {
            target: editor.item
            property: "channel"
            value: row.channel
            when: editor.item !== null
        }
        Binding {
            target: editor.item
            property: "page"
            value: row.page
            when: editor.item !== null
        }
    }
}
