// The drawer's header: the plugin's tile, its name with the official mark, its version, badge
// and status, and the close button.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Item {
    id: header
    // The drawer's plugin (Plugins.detailOf).
    property var plugin: ({})

    objectName: "plugin-detail-header"
    implicitHeight: row.implicitHeight + 18 + 16

    RowLayout {
        id: row
        x: 20
        y: 18
        width: header.width - 20 - 14
        spacing: 12

        Tile {
            Layout.alignment: Qt.AlignTop
            pluginId: header.plugin.id ?? ""
            name: header.plugin.name ?? ""
            icon: header.plugin.icon ?? ""
            size: 44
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
                    text: header.plugin.name ?? ""
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: 600
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                OfficialMark {
                    visible: header.plugin.official === true
                    bundled: header.plugin.bundled === true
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
                        text: "v" + (header.plugin.version ?? "")
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 11
                        wrapMode: Text.NoWrap
                    }
                    BadgeTag {
                        objectName: "badge"
                        anchors.verticalCenter: parent.verticalCenter
                        badge: header.plugin.official === true ? "" : (header.plugin.badge ?? "")
                    }
                    PluginStatusPill {
                        anchors.verticalCenter: parent.verticalCenter
                        // Hidden while no plugin is found; a known status keeps the pill quiet then.
                        status: header.plugin.found === true ? header.plugin.status : "active"
                    }
                }
            }
        }
        ActionButton {
            objectName: "plugin-detail-close"
            Layout.alignment: Qt.AlignTop
            icon: "Cross"
            label: Texts.t("action.close")
            onClicked: Plugins.detail = ""
        }
    }
}
