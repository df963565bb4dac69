// The install sheet's plugin block: its tile, name and official mark, version, badge, and
// the description, author and signing key.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

RowLayout {
    id: block
    // The sheet's "plugin" map (Plugins.installSheet).
    property var plugin: ({})

    objectName: "install-plugin"
    spacing: 14

    Tile {
        Layout.alignment: Qt.AlignTop
        pluginId: block.plugin.id ?? ""
        name: block.plugin.name ?? ""
        icon: block.plugin.icon ?? ""
        size: 48
    }
    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        spacing: 5
        RowLayout {
            Layout.fillWidth: true
            spacing: 5
            Text {
                objectName: "name"
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.minimumWidth: 0
                text: block.plugin.name ?? ""
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 16
                font.weight: 600
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            OfficialMark {
                visible: block.plugin.official === true
            }
            Item { Layout.fillWidth: true }
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: line.implicitHeight
            clip: true
            Row {
                id: line
                spacing: 6
                Text {
                    objectName: "version"
                    anchors.verticalCenter: parent.verticalCenter
                    text: block.plugin.version ?? ""
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 12
                    wrapMode: Text.NoWrap
                }
                BadgeTag {
                    objectName: "badge"
                    anchors.verticalCenter: parent.verticalCenter
                    badge: block.plugin.badge ?? ""
                }
                Text {
                    objectName: "unsigned"
                    visible: text !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    text: block.plugin.unsigned ?? ""
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 11
                    wrapMode: Text.NoWrap
                }
            }
        }
        Text {
            objectName: "description"
            visible: text !== ""
            Layout.fillWidth: true
            Layout.topMargin: 2
            text: block.plugin.description ?? ""
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            lineHeight: 1.45
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "author"
            visible: text !== ""
            Layout.fillWidth: true
            text: block.plugin.author ?? ""
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            elide: Text.ElideRight
        }
        TextEdit {
            objectName: "fingerprint"
            visible: text !== ""
            Layout.fillWidth: true
            clip: true
            readOnly: true
            selectByMouse: true
            text: block.plugin.fingerprint ?? ""
            textFormat: TextEdit.PlainText
            color: Theme.muted
            font.pixelSize: 11
            font.family: "monospace"
            wrapMode: TextEdit.NoWrap
        }
    }
}
