// The Plugins page: a scrolling column with the header, the tabs and the chosen tab's body:
// the installed cards, the empty state, or the market. While it shows, the catalog stays
// loaded and the page's problems and finished operations become the window's toasts.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Pages.Plugins

Item {
    id: root
    // The page's record, which the drawer of the window reads too.
    property Page page: Page {}

    Binding {
        target: Plugins
        property: "shown"
        value: root.visible
    }

    Flickable {
        id: scroll
        objectName: "plugins"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 52 + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: false
        ScrollBar.vertical: ScrollBar {
            topPadding: 52
        }

        ColumnLayout {
            id: column
            x: 20
            y: 52
            width: scroll.width - 40
            spacing: 18

            PageHeader {
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.bottomMargin: 2
            }
            PageTabs {
                Layout.fillWidth: true
            }
            Market {
                visible: Plugins.tab === 1
                Layout.fillWidth: true
                page: root.page
            }
            Installed {
                visible: Plugins.tab === 0 && Plugins.loaded && !root.none
                Layout.fillWidth: true
                page: root.page
            }
            EmptyState {
                visible: Plugins.tab === 0 && Plugins.loaded && root.none
                Layout.fillWidth: true
            }
        }
    }
    readonly property bool none: Plugins.installedCount === 0
}
