// The pane bodies by pane ID: each pane's own file draws its body over the page.
import QtQuick
import Wendloft.Settings

QtObject {
    id: bodies
    property SettingsBridge page

    readonly property Component browsers: Component {
        BrowsersPane { page: bodies.page }
    }
    readonly property Component cli: Component {
        CliPane { page: bodies.page }
    }
    readonly property Component about: Component {
        AboutPane { page: bodies.page }
    }

    // The pane's body; null for a pane without one.
    function of(pane: string): Component {
        switch (pane) {
        case "browsers":
            return bodies.browsers
        case "cli":
            return bodies.cli
        case "about":
            return bodies.about
        }
        return null
    }
}
