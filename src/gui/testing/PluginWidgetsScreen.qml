// The plugin pages' shared widgets: tiles, the five status pills, a segmented control with a
// badge, an update button, a preparing plugin's progress and the program rows of yt-dlp and
// ffmpeg.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Rectangle {
    id: screen
    color: Theme.frost
    readonly property var shipped: Plugins.plugin(Plugins.revision, "official.yt-dlp")
    readonly property var preparing: Plugins.plugin(Plugins.revision, "ext.grab")
    property int tab: 0

    ColumnLayout {
        objectName: "column"
        x: 20
        y: 20
        width: screen.width - 40
        spacing: 16

        SectionTitle {
            Layout.fillWidth: true
            title: "Plugin widgets"
            note: Theme.dark ? "dark" : "light"
        }
        Row {
            spacing: 12
            Tile {
                objectName: "tile-shipped"
                anchors.verticalCenter: parent.verticalCenter
                pluginId: "official.yt-dlp"
                name: screen.shipped.name ?? ""
                icon: screen.shipped.icon ?? ""
                size: 48
            }
            Repeater {
                model: [["ext.yt", "YT Pro"], ["ext.bili", "BiliWend"], ["a", "alpha"], ["ab", "7zip"],
                        ["ext.news", "élan"], ["ext.zh", "视频下载"], ["ext.none", "--"]]
                delegate: Tile {
                    required property var modelData
                    required property int index
                    objectName: "tile-" + modelData[0]
                    anchors.verticalCenter: parent.verticalCenter
                    pluginId: modelData[0]
                    name: modelData[1]
                    size: index < 3 ? 40 : (index < 5 ? 44 : 48)
                }
            }
        }
        Row {
            spacing: 8
            Repeater {
                model: ["active", "disabled", "failed", "no_runtime", "preparing"]
                delegate: PluginStatusPill {
                    required property string modelData
                    objectName: "pill-" + modelData
                    status: modelData
                }
            }
        }
        Row {
            spacing: 16
            Segmented {
                id: tabs
                objectName: "tabs"
                anchors.verticalCenter: parent.verticalCenter
                label: "Plugin pages"
                items: ["Installed", "Plugin Market"]
                selection: screen.tab
                onChosen: index => screen.tab = index
                extra: Component {
                    Item {
                        property int segment
                        implicitWidth: segment === 0 ? count.implicitWidth + 6 : 0
                        implicitHeight: count.implicitHeight
                        Tag {
                            id: count
                            objectName: "count"
                            x: 6
                            visible: parent.segment === 0
                            text: "1"
                            textColor: Theme.brand
                            background: Theme.fade(Theme.brand, 0.14)
                        }
                    }
                }
            }
            UpdateButton {
                anchors.verticalCenter: parent.verticalCenter
                pluginId: "official.github-releases"
                pluginName: "GitHub Releases"
                version: "1.1.0"
                keyPrefix: "market-update-"
            }
            OfficialMark {
                anchors.verticalCenter: parent.verticalCenter
                bundled: true
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "prepare-text"
                text: screen.preparing.prepareText ?? ""
                textFormat: Text.PlainText
                color: Theme.brand
                font.pixelSize: 12
            }
            PreparingBar {
                Layout.preferredWidth: 320
                fraction: screen.preparing.prepareFraction ?? -1
                label: screen.preparing.prepareText ?? ""
            }
        }
        ColumnLayout {
            Layout.preferredWidth: 520
            spacing: 10
            Repeater {
                model: Plugins.programs(Plugins.revision, "official.yt-dlp")
                delegate: ProgramStatus {
                    required property var modelData
                    Layout.fillWidth: true
                    program: modelData
                    indent: 22
                }
            }
        }
    }
}
