// A menu in the program's look filled from a list of entries ({id, label, separator, keys});
// each row's key is its entry's id after keyPrefix. Choosing a row tells its position and entry.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Wendloft.Components

MenuPanel {
    id: menu
    property var entries: []
    // Put before each row's id to make its key.
    property string keyPrefix: ""
    signal chosen(int index, var entry)

    Component {
        id: rowComponent
        MenuEntry {
            implicitWidth: Math.max(200, implicitContentWidth + leftPadding + rightPadding)
        }
    }
    Component {
        id: lineComponent
        MenuLine {}
    }

    onEntriesChanged: fill()
    Component.onCompleted: fill()

    function fill() {
        while (menu.count > 0) {
            const old = menu.takeItem(0)
            if (old)
                old.destroy()
        }
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i]
            if (entry.separator) {
                menu.addItem(lineComponent.createObject(null) as Item)
                continue
            }
            const row = rowComponent.createObject(null, {objectName: keyPrefix + entry.id, text: entry.label,
                                                         keys: entry.keys ?? ""}) as MenuItem
            const at = i
            row.triggered.connect(() => menu.chosen(at, entry))
            menu.addItem(row)
        }
    }
}
