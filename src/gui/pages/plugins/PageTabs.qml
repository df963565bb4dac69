// The tabs row: Installed and Plugin Market, the Installed segment with the number of updates,
// and on the market tab the search field.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

RowLayout {
    id: tabs
    objectName: "plugins-tabs"
    spacing: 12

    Segmented {
        objectName: "plugins-tab"
        label: Texts.t("plugins.tab.label")
        items: [Texts.t("plugins.tab.installed"), Texts.t("plugins.tab.market")]
        selection: Plugins.tab
        onChosen: index => Plugins.tab = index
        extra: Component {
            Item {
                id: extra
                property int segment: -1
                readonly property bool shown: segment === 0 && Plugins.updates > 0
                visible: shown
                implicitWidth: shown ? badge.width + 7 : 0
                implicitHeight: 18
                Rectangle {
                    id: badge
                    objectName: "updates-badge"
                    x: 7
                    width: Math.max(18, count.implicitWidth + 10)
                    height: 18
                    radius: 9
                    color: Theme.brand
                    Accessible.role: Accessible.StaticText
                    Accessible.name: Plugins.updatesLabel
                    Text {
                        id: count
                        objectName: "count"
                        anchors.centerIn: parent
                        text: String(Plugins.updates)
                        color: "#ffffff"
                        font.pixelSize: 11
                        font.weight: 700
                    }
                }
            }
        }
    }
    Item { Layout.fillWidth: true }
    SearchField {
        visible: Plugins.tab === 1
        Layout.preferredWidth: 260
        Layout.minimumWidth: 120
        Layout.fillWidth: true
        Layout.maximumWidth: 260
    }
}
