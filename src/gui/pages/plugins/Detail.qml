// The drawer of one installed plugin, floating over the right side of the window: its header,
// the tab bar when it has settings, and the Details tab (notices, facts, methods,
// permissions, cookie uses, debug traces and the action bar) or the Settings tab. It slides
// in from the right and fades; Escape closes it unless something is open over it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Item {
    id: drawer
    property Page page
    readonly property string openId: Plugins.detail
    // The last plugin open, still drawn while the drawer slides away.
    property string lastId
    readonly property string pluginId: openId !== "" ? openId : lastId
    readonly property var plugin: Plugins.detailOf(Plugins.revision, pluginId)
    readonly property bool open: openId !== "" && plugin.found === true
    readonly property int tab: plugin.tab ?? 0
    // A drawer open before the window shows is simply there; later ones slide.
    readonly property bool animated: Window.window !== null && Window.window.visible

    objectName: "plugin-detail"
    width: 400
    visible: opacity > 0
    opacity: open ? 1 : 0
    // How far right of its place the drawer stands: 56 pixels when hidden.
    property real slide: open ? 0 : 56
    Accessible.role: Accessible.Pane
    Accessible.name: Texts.t("plugins.detail.label")

    Behavior on opacity {
        enabled: drawer.animated
        NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
    }
    Behavior on slide {
        enabled: drawer.animated
        NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
    }
    transform: Translate { x: drawer.slide }
    onOpenIdChanged: if (openId !== "") lastId = openId
    Shortcut {
        sequence: "Escape"
        enabled: drawer.visible && drawer.open && !Plugins.detailBlocked
        onActivated: Plugins.escapeDetail()
    }

    // A soft shadow under the drawer: rings of black fading outwards, 16 pixels down.
    Repeater {
        model: 6
        delegate: Rectangle {
            required property int index
            x: -(index + 1) * 4
            y: 16 - (index + 1) * 4
            width: drawer.width + 2 * (index + 1) * 4
            height: drawer.height + 2 * (index + 1) * 4
            radius: 16 + (index + 1) * 4
            color: Qt.rgba(0, 0, 0, 56 / 255 / 6 * (6 - index) / 6)
        }
    }
    // An opaque surface in place of a frosted glass, with the background at 94 % over it.
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 16
        color: Theme.dark ? "black" : "white"
        border.width: 1
        border.color: Theme.border

        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 15
            color: Theme.fade(Theme.window, 0.94)
        }

        // Presses on the drawer stay in it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0
            clip: true

            DetailHeader {
                Layout.fillWidth: true
                plugin: drawer.plugin
            }
            DetailTabs {
                visible: drawer.plugin.hasSettings === true
                Layout.fillWidth: true
            }
            Flickable {
                id: scroll
                objectName: "plugin-detail-scroll"
                visible: drawer.tab === 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: width
                contentHeight: details.implicitHeight + 24
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: details
                    x: 20
                    y: 4
                    width: scroll.width - 40
                    spacing: 24
                    About {
                        Layout.fillWidth: true
                        plugin: drawer.plugin
                    }
                    Methods {
                        Layout.fillWidth: true
                        plugin: drawer.plugin
                    }
                    Permissions {
                        Layout.fillWidth: true
                        pluginId: drawer.pluginId
                    }
                    CookieUses {
                        Layout.fillWidth: true
                        pluginId: drawer.pluginId
                    }
                    Debug {
                        Layout.fillWidth: true
                        pluginId: drawer.pluginId
                        shown: drawer.plugin.debug === true
                    }
                }
            }
            Actions {
                visible: drawer.tab === 0
                Layout.fillWidth: true
                plugin: drawer.plugin
            }
            // Built only while it shows: the form follows the plugin of an open Settings tab.
            Settings {
                visible: drawer.tab === 1
                Layout.fillWidth: true
                Layout.fillHeight: true
                page: drawer.page
                pluginId: drawer.tab === 1 ? drawer.pluginId : ""
            }
        }
    }
}
