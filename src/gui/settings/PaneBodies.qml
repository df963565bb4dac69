// The pane bodies by pane ID: each pane's own file draws its body over the page it is given.
import QtQml

QtObject {
    // The file of the pane's body, beside this one; empty for a pane without one.
    function source(pane: string): string {
        switch (pane) {
        case "browsers":
            return "BrowsersPane.qml"
        case "cli":
            return "CliPane.qml"
        case "about":
            return "AboutPane.qml"
        case "downloads":
            return "PostSteps.qml"
        case "speed":
            return "SpeedSchedule.qml"
        case "network":
            return "ProxyRuleList.qml"
        case "push":
            return "PushPane.qml"
        }
        return ""
    }
}
