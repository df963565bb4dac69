// The window's menu bar (File, Edit, View), hidden until the user presses Alt; its
// accelerators work while it is hidden. Items with an action run it; the edit roles act on
// the focused text field, else on the page; full screen acts on the window.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.BrowserWindow

Rectangle {
    id: bar
    objectName: "menu-bar"
    property BrowserPromptsLogic prompts
    readonly property var menus: prompts ? prompts.menuBar : []
    // The accelerators of every menu's items: [{keys, menu, item}].
    readonly property var accels: {
        const out = []
        for (let m = 0; m < menus.length; ++m) {
            const items = menus[m].items
            for (let i = 0; i < items.length; ++i)
                if (items[i].keys !== "")
                    out.push({keys: items[i].keys, menu: m, item: i})
        }
        return out
    }
    // The item that had the focus before a menu took it.
    property Item focused: null

    visible: prompts !== null && prompts.menuShown
    implicitHeight: visible ? 28 : 0
    color: Theme.window

    Repeater {
        model: bar.accels
        delegate: Item {
            id: accel
            required property var modelData
            Shortcut {
                sequence: accel.modelData.keys
                context: Qt.WindowShortcut
                onActivated: bar.act(accel.modelData.menu, accel.modelData.item,
                                     bar.menus[accel.modelData.menu].items[accel.modelData.item])
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        spacing: 2
        Repeater {
            model: bar.menus
            delegate: Rectangle {
                id: title
                required property var modelData
                required property int index
                objectName: "menu-" + modelData.id
                implicitWidth: label.implicitWidth + 20
                implicitHeight: 24
                radius: 6
                color: mouse.containsMouse || (popup.visible && popup.which === index) ? Theme.fade(Theme.text, 0.08) : "transparent"
                Accessible.role: Accessible.MenuItem
                Accessible.name: label.text
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: title.modelData.label
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: bar.open(title.index, title)
                }
            }
        }
        Item {
            Layout.fillWidth: true
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.border
    }

    PageMenu {
        id: popup
        objectName: "menu-popup"
        property int which: -1
        keyPrefix: "menu-"
        onChosen: (index, entry) => bar.act(which, index, entry)
        onClosed: if (bar.prompts) bar.prompts.menuShown = false
    }

    function open(which: int, under: Item) {
        focused = Window.activeFocusItem
        popup.which = which
        popup.entries = menus[which].items
        popup.popup(under, 0, under.height)
    }

    function act(m: int, i: int, entry: var) {
        const target = focused ?? Window.activeFocusItem
        focused = null
        if (entry.role === "") {
            prompts.runMenu(m, i)
            return
        }
        if (entry.role === "togglefullscreen") {
            const w = bar.Window.window
            if (w) {
                if (w.visibility === Window.FullScreen) w.showNormal()
                else w.showFullScreen()
            }
            return
        }
        const input = target as TextInput
        if (input) {
            input.forceActiveFocus()
            switch (entry.role) {
            case "undo": input.undo(); break
            case "redo": input.redo(); break
            case "cut": input.cut(); break
            case "copy": input.copy(); break
            case "paste": input.paste(); break
            case "selectAll": input.selectAll(); break
            }
            return
        }
        prompts.webAction(entry.role)
    }
}
