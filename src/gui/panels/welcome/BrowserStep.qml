// The last step: the browser extensions and, once the local server runs, the connection code.
import QtQuick
import Wendloft.Components
import Wendloft.Panels.Welcome

Column {
    id: step
    objectName: "welcome-browser"
    spacing: 20

    Heading {
        width: step.width
        title: Texts.t("welcome.browser.title")
        body: Texts.t("welcome.browser.body")
    }
    Card {
        width: step.width
        ExtensionRow {
            width: parent.width
            key: "welcome-chrome"
            title: Texts.t("welcome.browser.chrome")
            hint: Texts.t("welcome.browser.chrome.hint")
        }
        Divider {
            width: parent.width
        }
        ExtensionRow {
            width: parent.width
            key: "welcome-firefox"
            title: Texts.t("welcome.browser.firefox")
            hint: Texts.t("welcome.browser.firefox.hint")
        }
    }
    ConnectionCode {
        width: step.width
        visible: WelcomeLogic.code !== ""
        code: WelcomeLogic.code
    }
}
