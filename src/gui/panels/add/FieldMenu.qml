// The link field's edit menu: cut, copy, paste and select all. Paste goes through the
// panel's paste rule first.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components

Menu {
    id: menu
    objectName: "field-menu"
    property TextInput field
    signal pasteAsked()

    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.buttonText: Theme.text
    palette.base: Theme.surface
    palette.window: Theme.surface
    palette.mid: Theme.border
    palette.light: Theme.surface
    palette.highlight: Theme.brand
    palette.highlightedText: "white"
    background: Rectangle {
        implicitWidth: 160
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        radius: 8
    }
    MenuItem {
        objectName: "menu-cut"
        text: Texts.t("menu.role.cut")
        enabled: menu.field !== null && menu.field.selectedText !== ""
        onTriggered: menu.field.cut()
    }
    MenuItem {
        objectName: "menu-copy"
        text: Texts.t("menu.role.copy")
        enabled: menu.field !== null && menu.field.selectedText !== ""
        onTriggered: menu.field.copy()
    }
    MenuItem {
        objectName: "menu-paste"
        text: Texts.t("menu.role.paste")
        onTriggered: menu.pasteAsked()
    }
    MenuItem {
        objectName: "menu-select-all"
        text: Texts.t("menu.role.select_all")
        onTriggered: menu.field.selectAll()
    }
}
