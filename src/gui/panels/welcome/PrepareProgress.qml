// The progress figure of a preparation: a bar with the whole percentage, or a spinner with
// "Preparing…" or the bytes so far.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components

Row {
    id: figure
    objectName: "progress"
    // "bar" or "spinner".
    property string kind: "spinner"
    property real fraction: 0
    property string text

    spacing: 8

    Rectangle {
        objectName: "progress-bar"
        anchors.verticalCenter: parent.verticalCenter
        visible: figure.kind === "bar"
        width: 96
        height: 4
        radius: 2
        color: Theme.fade(Theme.text, 0.08)
        Accessible.role: Accessible.ProgressBar
        Accessible.name: Texts.t("welcome.tools.preparing")
        Rectangle {
            objectName: "progress-fill"
            width: parent.width * Math.max(0, Math.min(1, figure.fraction))
            height: parent.height
            radius: 2
            color: Theme.brand
        }
    }
    BusyIndicator {
        objectName: "spinner"
        anchors.verticalCenter: parent.verticalCenter
        visible: figure.kind !== "bar"
        width: 14
        height: 14
        padding: 0
        running: visible
    }
    Text {
        objectName: "progress-text"
        anchors.verticalCenter: parent.verticalCenter
        width: figure.kind === "bar" ? 34 : implicitWidth
        horizontalAlignment: figure.kind === "bar" ? Text.AlignRight : Text.AlignLeft
        text: figure.text
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.NoWrap
    }
}
