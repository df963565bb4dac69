// One recorded resolve: when it ran, how it ended and how long it took, what it was given,
// what it logged and which requests it made.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: trace
    // The card's fields (Plugins.traces).
    property var card: ({})
    readonly property var logs: card.logs ?? []
    readonly property var requests: card.requests ?? []

    objectName: card.key ?? ""
    implicitHeight: column.implicitHeight + 20
    radius: 10
    color: Theme.fade(Theme.text, 0.04)

    component Line: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        font.pixelSize: 11
        font.family: "monospace"
        wrapMode: TextEdit.WrapAnywhere
        clip: true
    }
    component Heading: Text {
        Layout.fillWidth: true
        Layout.topMargin: 2
        color: Theme.text
        font.pixelSize: 11
        font.weight: 600
    }

    ColumnLayout {
        id: column
        x: 12
        y: 10
        width: trace.width - 24
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "time"
                text: trace.card.time ?? ""
                color: Theme.muted
                font.pixelSize: 11
                font.family: "monospace"
                wrapMode: Text.NoWrap
            }
            TextEdit {
                objectName: "summary"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.maximumHeight: 2 * Math.ceil(font.pixelSize * 1.4)
                readOnly: true
                selectByMouse: true
                clip: true
                text: trace.card.summary ?? ""
                textFormat: TextEdit.PlainText
                color: Theme[trace.card.summaryColor ?? "text"]
                font.pixelSize: 12
                font.weight: 600
                wrapMode: TextEdit.Wrap
            }
            Text {
                objectName: "millis"
                text: trace.card.millis ?? ""
                color: Theme.muted
                font.pixelSize: 11
                wrapMode: Text.NoWrap
            }
        }
        Line {
            objectName: "input"
            Layout.maximumHeight: 2 * Math.ceil(font.pixelSize * 1.4)
            text: trace.card.input ?? ""
            color: Theme.muted
        }
        Heading {
            objectName: "logs-title"
            visible: trace.logs.length > 0
            text: Texts.t("plugins.debug.logs")
        }
        Repeater {
            model: trace.logs.length
            delegate: Line {
                required property int index
                readonly property var line: trace.logs[index] ?? ({})
                objectName: "log-" + index
                Layout.maximumHeight: 4 * Math.ceil(font.pixelSize * 1.4)
                text: line.text ?? ""
                color: Theme[line.color ?? "text"]
            }
        }
        Heading {
            objectName: "requests-title"
            visible: trace.requests.length > 0
            text: Texts.t("plugins.debug.requests")
        }
        Repeater {
            model: trace.requests.length
            delegate: Line {
                required property int index
                readonly property var line: trace.requests[index] ?? ({})
                objectName: "request-" + index
                Layout.maximumHeight: 3 * Math.ceil(font.pixelSize * 1.4)
                text: line.text ?? ""
                color: Theme[line.color ?? "text"]
            }
        }
        Text {
            objectName: "dropped"
            visible: text !== ""
            Layout.fillWidth: true
            text: trace.card.dropped ?? ""
            color: Theme.muted
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }
}
