// The drawer's Settings tab: one block per setting of the plugin, then a foot bar that tells
// of unsaved changes and holds Save Settings. It edits the page's form, which keeps the edits
// across redraws, tabs and reopening the same plugin.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: tab
    property Page page
    property string pluginId
    readonly property int formRevision: page !== null ? page.formRevision : 0
    readonly property var rows: Plugins.settingRows(page, Plugins.revision, formRevision, pluginId)
    readonly property bool changed: Plugins.settingsChanged(page, Plugins.revision, formRevision, pluginId)

    objectName: "plugin-settings"
    spacing: 0

    Flickable {
        id: scroll
        objectName: "plugin-settings-scroll"
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: width
        contentHeight: blocks.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: blocks
            x: 20
            y: 4
            width: scroll.width - 40
            spacing: 18
            Repeater {
                model: tab.rows.length
                delegate: Setting {
                    required property int index
                    Layout.fillWidth: true
                    page: tab.page
                    pluginId: tab.pluginId
                    setting: tab.rows[index] ?? ({})
                }
            }
        }
    }
    Rectangle {
        objectName: "settings-foot"
        Layout.fillWidth: true
        implicitHeight: foot.implicitHeight + 24
        color: "transparent"
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.border
        }
        RowLayout {
            id: foot
            x: 20
            y: 12
            width: parent.width - 40
            spacing: 8
            Text {
                objectName: "settings-unsaved"
                visible: tab.changed
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: Texts.t("plugins.settings.unsaved")
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            Item {
                visible: !tab.changed
                Layout.fillWidth: true
            }
            PageButton {
                objectName: "settings-save"
                implicitHeight: 32
                primary: true
                enabled: tab.changed && !Plugins.busy(Plugins.revision, tab.pluginId)
                text: Texts.t("plugins.settings.save")
                onClicked: Plugins.saveSettings(tab.page, tab.pluginId)
            }
        }
    }
}
