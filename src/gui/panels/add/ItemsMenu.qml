// A menu built from an entry list when it opens: [{type: "check"|"submenu", key, index,
// label, checked, items}]. Choosing a check entry tells its key and index.
import QtQuick
import QtQuick.Controls
import Wendloft.Components

MenuPanel {
    id: menu
    signal chosen(string key, int index)

    // The entries made by the last build; held here so that they live as long as the menu.
    property var made: []

    // Replaces the entries with those of the list.
    function build(list: var) {
        while (menu.count > 0) menu.takeItem(0)
        for (const old of menu.made) old.destroy()
        const made = []
        for (const entry of list) {
            if (entry.type === "submenu") {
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
            objectName: "item-" + (entry.key || "") + "-" + entry.index
            text: entry.label || ""
            checkable: true
            checked: entry.checked === true
            onTriggered: menu.chosen(entry.key || "", entry.index)
        }
    }
    Component {
        id: submenu
        MenuPanel {
            objectName: "submenu-" + title
        }
    }
}
