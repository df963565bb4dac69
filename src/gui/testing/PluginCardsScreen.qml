// The installed plugin cards of the demo, three columns wide.
import QtQuick
import Wendloft.Theme
import Wendloft.Pages.Plugins

Rectangle {
    id: screen
    color: Theme.frost

    Page { id: page }
    Installed {
        objectName: "screen-installed"
        x: 20
        y: 20
        width: screen.width - 40
        page: page
    }
}
