// A context menu built from an item list when it opens:
// [{type: "action"|"check"|"separator"|"submenu", id, label, checked, items}].
// Choosing an item tells its id.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Menu {
    id: menu
    signal chosen(string id)

    // Replaces the entries with those of the list.
    function build(list: var) {
        while (menu.count > 0) {
            const old = menu.takeItem(0)
            if (old) old.destroy()
        }
        for (const entry of list) {
            if (entry.type === "separator") {
                menu.addItem(separator.createObject(menu.contentItem) as MenuSeparator)
            } else if (entry.type === "submenu") {
                const sub = submenu.createObject(menu.contentItem, {title: entry.label}) as Menu
                for (const inner of entry.items) sub.addItem(menuItem.createObject(menu.contentItem, {entry: inner}) as MenuItem)
                menu.addMenu(sub)
            } else {
                menu.addItem(menuItem.createObject(menu.contentItem, {entry: entry}) as MenuItem)
            }
        }
    }

    background: Rectangle {
        implicitWidth: 220
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        radius: 8
    }

    Component {
        id: menuItem
        MenuItem {
            id: item
            property var entry: ({})
            objectName: "item-" + (entry.id || "")
            text: entry.label || ""
            checkable: entry.type === "check"
            checked: entry.checked === true
            onTriggered: menu.chosen(entry.id)
        }
    }
    Component {
        id: separator
        MenuSeparator {}
    }
    Component {
        id: submenu
        Menu {
            objectName: "submenu-" + title
            background: Rectangle {
                implicitWidth: 200
                color: Theme.surface
                border.color: Theme.border
                border.width: 1
                radius: 8
            }
        }
    }
}
