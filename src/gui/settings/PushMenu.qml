// A menu of fixed entries, [{key, label}] (or labelKey, a catalog key, for the label), made
// again when they change; choosing one tells its key. With checks, the current entry shows a
// check mark. The rows are keyed by the menu's key and the entry's.
import QtQuick
import QtQuick.Controls
import Wendloft.Components

MenuPanel {
    id: menu
    property string key
    property var entries: []
    property bool checks: false
    property string current
    property var made: []
    signal chosen(string key)

    function build() {
        while (menu.count > 0) menu.takeItem(0)
        for (const old of menu.made) {
            old.parent = null
            old.destroy()
        }
        const made = []
        for (const entry of menu.entries) {
            const key = entry.key || ""
            const item = row.createObject(null, {
                objectName: menu.key + "-" + key,
                entry: entry,
                checkable: menu.checks,
                checked: menu.checks && key === menu.current
            }) as MenuItem
            item.triggered.connect(() => {
                menu.chosen(key)
                menu.marks()
            })
            made.push(item)
            menu.addItem(item)
        }
        menu.made = made
    }
    // The check marks after the current entry (a click flips a check row by itself).
    function marks() {
        for (let i = 0; i < menu.made.length; ++i)
            (menu.made[i] as MenuItem).checked = menu.checks && menu.entries[i].key === menu.current
    }
    onEntriesChanged: build()
    // Only the check marks move; the rows stay (one may be closing the menu).
    onCurrentChanged: marks()
    onKeyChanged: build()
    Component.onCompleted: build()

    Component {
        id: row
        MenuEntry {
            property var entry: ({})
            text: entry.labelKey ? Texts.t(entry.labelKey) : (entry.label || "")
        }
    }
}
