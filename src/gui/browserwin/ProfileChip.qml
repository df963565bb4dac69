// The identity chip of the toolbar: the active identity's label (inverted in the private
// identity) and, on a click, the menu that switches, opens a private window, or creates,
// renames, clears or deletes the identity.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Rectangle {
    id: chip
    objectName: "profile"
    property BrowserWindowLogic window
    readonly property bool hovered: mouse.containsMouse
    readonly property color ink: logic.isPrivate ? Theme.window : Theme.text

    visible: logic.shown
    implicitHeight: 30
    implicitWidth: Math.min(160, content.implicitWidth + 18)
    radius: 15
    color: logic.isPrivate ? Theme.fade(Theme.text, 0.86) : (hovered ? Theme.fade(Theme.text, 0.08) : "transparent")
    Accessible.role: Accessible.Button
    Accessible.name: Texts.fill("browser.profile.tip", {Name: logic.label})
    Accessible.onPressAction: chip.openMenu()
    ToolTip.visible: hovered
    ToolTip.text: Texts.fill("browser.profile.tip", {Name: logic.label})
    ToolTip.delay: 600

    ProfileLogic {
        id: logic
        window: chip.window
    }

    function openMenu() { menu.popup(chip, 0, chip.height + 4) }
    function itemText(kind: string): string {
        switch (kind) {
        case "private": return Texts.t("browser.profile.incognito.menu")
        case "add": return Texts.t("browser.profile.new")
        case "rename": return Texts.t("browser.profile.rename")
        case "clear": return Texts.t("browser.profile.clear")
        case "delete": return Texts.t("browser.profile.delete")
        }
        return ""
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 9
        anchors.rightMargin: 9
        spacing: 5
        Image {
            Layout.preferredWidth: 15
            Layout.preferredHeight: 15
            sourceSize.width: 30
            sourceSize.height: 30
            source: Theme.icon("Person", chip.ink)
        }
        Text {
            objectName: "profile-label"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: logic.label
            textFormat: Text.PlainText
            color: chip.ink
            font.pixelSize: 12
            font.weight: 500
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Image {
            Layout.preferredWidth: 11
            Layout.preferredHeight: 11
            sourceSize.width: 22
            sourceSize.height: 22
            source: Theme.icon("ChevronDown", chip.ink)
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.openMenu()
    }

    MenuPanel {
        id: menu
        objectName: "profile-menu"
        // The items made when it last opened; held so that they live as long as the menu.
        property var made: []
        onAboutToShow: {
            while (menu.count > 0) menu.takeItem(0)
            for (const old of menu.made) old.destroy()
            const made = []
            const items = logic.menu
            for (let i = 0; i < items.length; ++i) {
                const it = items[i]
                const made1 = it.kind === "-" ? line.createObject(null)
                    : entry.createObject(null, {
                        index: i,
                        objectName: it.kind === "profile" ? "profile-" + it.id : "profile-" + it.kind,
                        text: it.kind === "profile" ? it.label : chip.itemText(it.kind),
                        checkable: it.kind === "profile" || it.kind === "private",
                        // In line with the labels of the items that have a check column.
                        leftPadding: it.kind === "profile" || it.kind === "private" ? 8 : 28,
                        checked: it.checked,
                        enabled: it.enabled
                    })
                made.push(made1)
                menu.addItem(made1)
            }
            menu.made = made
        }
        Component {
            id: entry
            MenuEntry {
                property int index: 0
                onTriggered: logic.choose(index)
            }
        }
        Component {
            id: line
            MenuLine {}
        }
    }
}
