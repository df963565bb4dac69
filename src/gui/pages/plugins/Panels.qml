// What the Plugins page lays over the window: the plugin drawer, the install sheets and the
// uninstall alert, in this order, so that the sheets and the alert lie above the drawer. A
// press outside the drawer closes it, unless it lands on a card (which shows its own plugin)
// or something is open over the drawer.
import QtQuick
import Wendloft.Pages.Plugins

Item {
    id: panels
    // The page's record: its overCard and its settings form.
    property Page page

    // Sees every press without taking it from what lies below.
    PointHandler {
        acceptedButtons: Qt.AllButtons
        onActiveChanged: if (active) Plugins.pressOutside(panels.page !== null && panels.page.overCard)
    }

    Detail {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.topMargin: 52
        anchors.rightMargin: 12
        anchors.bottomMargin: 12
        page: panels.page
    }
    // The install sheet and the install-from-link sheet.
    Item {
        objectName: "plugin-sheets"
        anchors.fill: parent
        Install {}
        Link {}
    }
    Uninstall {}
}
