// The title bar's menu: the application's menus as a window without a system title bar
// offers them, from Commands.menu. Commands run through Commands.run; the window roles act
// on the window, the edit roles on the text field that had the focus when it opened.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Wendloft.Components
import Wendloft.Commands

MenuPanel {
    id: menu
    objectName: "title-menu"
    // The window the roles act on.
    property var window: null
    // The item that had the focus before the menu took it.
    property Item focused: null

    component Entry: MenuEntry {
        // The entry of Commands.menu; empty for a submenu's row.
        property var entry: ({})
        keys: entry.keys ?? ""
        implicitWidth: Math.max(200, implicitContentWidth + leftPadding + rightPadding)
    }

    delegate: rowComponent

    Component {
        id: rowComponent
        Entry {}
    }
    Component {
        id: lineComponent
        MenuLine {}
    }
    Component {
        id: subComponent
        MenuPanel {
            delegate: rowComponent
        }
    }

    onAboutToShow: focused = window ? window.activeFocusItem : null
    Component.onCompleted: fill(menu, Commands.menu)

    Connections {
        target: Commands
        function onMenuChanged() { menu.fill(menu, Commands.menu) }
    }

    // Puts the entries into target, in place of what it held.
    function fill(target: Menu, entries: var) {
        while (target.count > 0) {
            // A submenu's row belongs to the menu; the rows made here are destroyed here.
            const head = target.itemAt(0) as MenuItem
            if (head && head.subMenu) {
                const sub = target.takeMenu(0)
                if (sub)
                    sub.destroy()
                continue
            }
            const old = target.takeItem(0)
            if (old)
                old.destroy()
        }
        for (const entry of entries) {
            if (entry.kind === "menu") {
                const sub = subComponent.createObject(menu, {objectName: "menu-" + entry.name, title: entry.label}) as Menu
                fill(sub, entry.items)
                target.addMenu(sub)
                target.itemAt(target.count - 1).objectName = "menu-" + entry.name + "-row"
            } else if (entry.kind === "separator") {
                target.addItem(lineComponent.createObject(null) as Item)
            } else {
                const row = rowComponent.createObject(null, {objectName: "menu-" + entry.name, entry: entry,
                                                             text: entry.label}) as MenuItem
                row.triggered.connect(() => menu.act(entry))
                target.addItem(row)
            }
        }
    }

    function act(entry: var) {
        if (entry.kind === "command") {
            Commands.run(entry.id)
            return
        }
        const w = menu.window
        switch (entry.role) {
        case "quit":
            Qt.quit()
            return
        case "close":
            // The main window hides; the program goes on in the tray.
            if (w) w.hide()
            return
        case "minimize":
            if (w) w.showMinimized()
            return
        case "zoom":
            if (w) {
                if (w.visibility === Window.Maximized) w.showNormal()
                else w.showMaximized()
            }
            return
        case "togglefullscreen":
            if (w) {
                if (w.visibility === Window.FullScreen) w.showNormal()
                else w.showFullScreen()
            }
            return
        }
        edit(entry.role)
    }

    // An edit role on the focused text field.
    function edit(role: string) {
        const input = menu.focused as TextInput
        if (input) {
            input.forceActiveFocus()
            switch (role) {
            case "undo": input.undo(); break
            case "redo": input.redo(); break
            case "cut": input.cut(); break
            case "copy": input.copy(); break
            case "paste": input.paste(); break
            case "selectAll": input.selectAll(); break
            }
            return
        }
        const area = menu.focused as TextEdit
        if (area) {
            area.forceActiveFocus()
            switch (role) {
            case "undo": area.undo(); break
            case "redo": area.redo(); break
            case "cut": area.cut(); break
            case "copy": area.copy(); break
            case "paste": area.paste(); break
            case "selectAll": area.selectAll(); break
            }
        }
    }
}
