// The video-tools step: the tools the node prepares by itself and the state of each, read
// again on every change and every 500 ms while the step shows.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Welcome

Column {
    id: step
    objectName: "welcome-tools"
    spacing: 20

    Timer {
        interval: 500
        repeat: true
        running: step.visible
        onTriggered: WelcomeLogic.readTools()
    }

    Heading {
        width: step.width
        title: Texts.t("welcome.tools.title")
        body: Texts.t("welcome.tools.body")
    }
    Card {
        width: step.width
        Repeater {
            model: WelcomeLogic.tools
            delegate: Column {
                id: entry
                required property int index
                required property var modelData
                width: parent ? parent.width : 0
                Divider {
                    width: entry.width
                    visible: entry.index > 0
                }
                ToolRow {
                    width: entry.width
                    tool: entry.modelData
                }
            }
        }
    }
    Text {
        objectName: "welcome-tools-later"
        width: step.width
        visible: WelcomeLogic.later
        horizontalAlignment: Text.AlignHCenter
        text: Texts.t("welcome.tools.later")
        color: Theme.muted
        font.pixelSize: 12
        lineHeight: 1.5
        wrapMode: Text.Wrap
    }
}
