// The pane bodies by pane ID: each pane's own file draws its body over the page it is given.
import QtQml

QtObject {
    // The file of the pane's body, beside this one; empty for a pane without one.
    function source(pane: string): string {
        switch (pane) {
        case "routes":
            return "RoutesPane.qml"
        case "ai":
            return "AiPane.qml"
        case "browsers":
            return "BrowsersPane.qml"
        case "cli":
            return "CliPane.qml"
        case "about":
            return "AboutPane.qml"
        case "general":
            return "GeneralPane.qml"
        case "downloads":
            return "DownloadsPane.qml"
        case "speed":
            return "SpeedPane.qml"
        case "network":
            return "NetworkPane.qml"
        case "sites":
            return "SitesPane.qml"
        case "push":
            return "PushPane.qml"
        }
        return ""
    }
}
