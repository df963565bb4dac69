// The Installed tab's grid: one card per installed plugin, in the node's order.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Pages.Plugins

Item {
    id: installed
    objectName: "installed"
    property Page page

    implicitHeight: grid.implicitHeight

    Cards {
        id: grid
        objectName: "installed-cards"
        width: installed.width
        model: Plugins.installed
        delegate: Card {
            required property string key
            Layout.preferredWidth: grid.cellWidth
            Layout.fillHeight: true
            page: installed.page
        }
    }
}
