// The main window's content: the current page under the frosted band and the title bar, the
// overlays, drawers and dialogs over it, drops of links and files, and the shortcuts.
// Pages and panels still to come are placeholders under their own names.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.Commands
import Wendloft.Frame
import Wendloft.Pages.Downloads
import Wendloft.Pages.Plugins
import Wendloft.Panels.Dialogs
import Wendloft.Panels.Add
import Wendloft.Panels.Clip
import Wendloft.Panels.Detail
import Wendloft.Pages.Placeholder
import Wendloft.Panels.Welcome

Rectangle {
    id: frame
    objectName: "frame"
    // A native menu bar carries the shortcuts: the frame then handles no keys itself.
    property bool menuBar: false
    // The New Download panel lives in a window of its own; else the frame draws it inline.
    property bool addWindow: true
    // The first-run wizard owns the whole window while it shows.
    readonly property bool welcome: WelcomeLogic.showing
    property alias nodeOpen: titleBar.nodeOpen
    property alias moreOpen: titleBar.moreOpen
    // Links or files are dragged over the window.
    readonly property bool dragging: drops.containsDrag
    readonly property int page: ViewModel.page
    // The plugin lists follow the node from the start, whether or not their page has shown.
    readonly property bool pluginsLoaded: Plugins.loaded

    color: Theme.window

    // The wizard and the pages other than Downloads are made the first time they show.
    LazyPage {
        anchors.fill: parent
        visible: frame.welcome
        name: "welcome"
        source: "qrc:/qt/qml/Wendloft/Panels/Welcome/Welcome.qml"
    }

    // The Plugins page's record, which its drawers read too.
    Page {
        id: pluginsRecord
    }

    Item {
        id: body
        anchors.fill: parent
        visible: !frame.welcome

        DropArea {
            id: drops
            anchors.fill: parent
            keys: FrameLogic.dropFormats()
            onDropped: (drop) => {
                if (FrameLogic.dropFiles(drop.urls)) {
                    drop.accept()
                    return
                }
                for (const format of FrameLogic.dropFormats()) {
                    if (drop.formats.indexOf(format) >= 0 && FrameLogic.dropText(drop.getDataAsString(format))) {
                        drop.accept()
                        return
                    }
                }
            }
        }

        Item {
            id: pages
            anchors.fill: parent

            DownloadsPage {
                objectName: "downloads-page"
                anchors.fill: parent
                visible: frame.page === 0
            }
            LazyPage {
                id: pluginsPage
                anchors.fill: parent
                visible: frame.page === 1
                name: "plugins-page"
                source: "qrc:/qt/qml/Wendloft/Pages/Plugins/PluginsPage.qml"
                Binding {
                    target: pluginsPage.item
                    property: "page"
                    value: pluginsRecord
                    when: pluginsPage.item !== null
                }
            }
            ComingSoon {
                objectName: "devices-page"
                anchors.fill: parent
                visible: frame.page === 2
                icon: "Devices"
                title: Texts.t("nav.devices")
                body: Texts.t("page.devices.body")
            }
            LazyPage {
                anchors.fill: parent
                visible: frame.page === 3
                name: "search-page"
                source: "qrc:/qt/qml/Wendloft/Pages/Search/SearchPage.qml"
            }
        }

        FrostBand {
            objectName: "frost"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            source: pages
        }

        TitleBar {
            id: titleBar
            objectName: "titleBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            behind: body
            maximized: frame.Window.window !== null && frame.Window.window.visibility === Window.Maximized
            onMove: if (frame.Window.window) frame.Window.window.startSystemMove()
            onMinimize: if (frame.Window.window) frame.Window.window.showMinimized()
            onToggleMaximized: {
                const w = frame.Window.window
                if (!w) return
                if (w.visibility === Window.Maximized) w.showNormal()
                else w.showMaximized()
            }
            onClose: if (frame.Window.window) frame.Window.window.close()
        }

        Clip {
        }
        Detail {
            objectName: "detail-drawer"
            anchors.fill: parent
            page: frame.page
            behind: pages
        }
        LazyPage {
            id: pluginsPanels
            anchors.fill: parent
            visible: frame.page === 1
            name: "plugins-panels"
            source: "qrc:/qt/qml/Wendloft/Pages/Plugins/Panels.qml"
            Binding {
                target: pluginsPanels.item
                property: "page"
                value: pluginsRecord
                when: pluginsPanels.item !== null
            }
        }

        DropHint {
            objectName: "drop-hint"
            anchors.fill: parent
            anchors.topMargin: 52
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.bottomMargin: 12
            visible: frame.dragging
        }
    }

    Add {
        objectName: "add-panel"
        active: !frame.addWindow
        behind: body
    }
    // The small dialogs, modal over the window, each while the view model holds it open.
    Schedule {
        suppressed: frame.welcome
    }
    Password {
        suppressed: frame.welcome
    }
    CookieImport {
        suppressed: frame.welcome
    }

    // The window's toasts, over every page and panel.
    ToastStack {
        objectName: "toasts"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
    }

    ResizeEdges {
        anchors.fill: parent
        visible: !titleBar.maximized
        onResize: (edges) => { if (frame.Window.window) frame.Window.window.startSystemResize(edges) }
    }

    Repeater {
        model: Commands.shortcuts
        delegate: Item {
            id: key
            required property var modelData
            // While the wizard shows, only its own keys act.
            Shortcut {
                sequence: key.modelData.sequence
                enabled: !frame.menuBar && !frame.welcome
                onActivated: Commands.run(key.modelData.id)
            }
        }
    }
}
