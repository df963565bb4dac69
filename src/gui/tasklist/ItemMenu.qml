// A context menu built from an item list when it opens:
// [{type: "action"|"check"|"separator"|"submenu", id, label, checked, items}].
// Choosing an item tells its id.
import QtQuick
import QtQuick.Controls
import Wendloft.Components

MenuPanel {
    id: menu
    signal chosen(string id)

    // The entries made by the last build; held here so that they live as long as the menu.
    property var made: []

    // Replaces the entries with those of the list.
    function build(list: var) {
        while (menu.count > 0) menu.takeItem(0)
        for (const old of menu.made) old.destroy()
        const made = []
        for (const entry of list) {
            if (entry.type === "separator") {
                const line = separator.createObject(null) as MenuSeparator
                made.push(line)
                menu.addItem(line)
            } else if (entry.type === "submenu") {
                const sub = submenu.createObject(null, {title: entry.label}) as Menu
                made.push(sub)
                for (const inner of entry.items) {
                    const item = menuItem.createObject(null, {entry: inner}) as MenuItem
                    made.push(item)
                    sub.addItem(item)
                }
                menu.addMenu(sub)
            } else {
                const item = menuItem.createObject(null, {entry: entry}) as MenuItem
                made.push(item)
                menu.addItem(item)
            }
        }
        menu.made = made
    }

    Component {
        id: menuItem
        MenuEntry {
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
        MenuLine {}
    }
    Component {
        id: submenu
        MenuPanel {
            objectName: "submenu-" + title
        }
    }
}
