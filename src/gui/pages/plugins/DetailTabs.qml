// The drawer's tab bar: Details and Settings, the Settings segment with a dot while a required
// setting of the open plugin is empty.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Item {
    id: bar

    implicitHeight: tabs.implicitHeight + 12

    Segmented {
        id: tabs
        objectName: "plugin-detail-tab"
        x: 20
        label: Texts.t("plugins.detail.tab.label")
        items: [Texts.t("plugins.detail.tab.about"), Texts.t("plugins.settings.title")]
        onChosen: index => Plugins.detailTab = index
        extra: Component {
            Item {
                property int segment: -1
                readonly property var open: Plugins.detailOf(Plugins.revision, Plugins.detail)
                readonly property bool shown: segment === 1 && open.missing === true
                visible: shown
                implicitWidth: shown ? 14 : 0
                implicitHeight: 7
                Rectangle {
                    objectName: "missing-dot"
                    x: 7
                    width: 7
                    height: 7
                    radius: 3.5
                    color: Theme.warning
                    Accessible.role: Accessible.Graphic
                    Accessible.name: Texts.t("plugins.settings.missing.title")
                }
            }
        }
    }
    // The model's tab wins over the segment's own choice.
    Binding {
        target: tabs
        property: "selection"
        value: Plugins.detailTab
    }
}
