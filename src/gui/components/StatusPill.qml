// A task's status as a pill in the status's colour; the dot pulses while downloading.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: pill
    property string status
    readonly property color tone: Theme[Widgets.statusTone(status)]
    readonly property bool pulsing: status === "downloading"
    readonly property alias pulseRunning: pulse.running

    implicitWidth: row.implicitWidth + 18
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    color: Theme.fade(tone, 0.12)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Rectangle {
            id: dot
            objectName: "dot"
            // The pulse's phase, 0 to 1; only read while pulsing.
            property real v
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: pill.tone
            opacity: pill.pulsing ? 0.35 + 0.65 * v : 1
            SequentialAnimation on v {
                id: pulse
                running: pill.pulsing
                loops: Animation.Infinite
                NumberAnimation { from: 0; to: 1; duration: 700; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 1; to: 0; duration: 700; easing.type: Easing.InOutQuad }
            }
        }
        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: Widgets.statusText(pill.status)
            color: pill.tone
            font.pixelSize: 11
            font.weight: 600
        }
    }
}
