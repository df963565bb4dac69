// The permissions and recent cookie uses of two demo plugins side by side, as the plugin
// drawer lays them out.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Pages.Plugins

Rectangle {
    id: screen
    color: Theme.window

    component Panel: Rectangle {
        id: panel
        property string pluginId
        objectName: "panel-" + pluginId
        implicitHeight: column.implicitHeight + 40
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: panel.width - 40
            spacing: 24
            Permissions {
                Layout.fillWidth: true
                pluginId: panel.pluginId
            }
            CookieUses {
                Layout.fillWidth: true
                pluginId: panel.pluginId
            }
        }
    }

    RowLayout {
        x: 20
        y: 20
        width: screen.width - 40
        spacing: 20
        Panel {
            Layout.preferredWidth: 400
            Layout.alignment: Qt.AlignTop
            pluginId: "official.yt-dlp"
        }
        Panel {
            Layout.preferredWidth: 400
            Layout.alignment: Qt.AlignTop
            pluginId: "ext.yt"
        }
    }
}
