// One number of a time field: typed digit by digit (a first digit may wait for a second),
// stepped with the arrow keys or the wheel, wrapping around within lo..hi.
import QtQuick
import Wendloft.Theme
import Wendloft.Settings

Rectangle {
    id: part
    property ScheduleEditor editor
    property int value: 0
    property int lo: 0
    property int hi: 59
    property string label
    // A first digit typed, waiting for the second.
    property bool waiting: false
    property int pending: 0
    readonly property string shown: waiting ? String(pending) : (value < 10 ? "0" : "") + value
    // A new value in range.
    signal typed(int value)
    // Both digits are in: the focus may move on.
    signal filled()

    implicitWidth: digits.width + 6
    implicitHeight: 22
    radius: 4
    color: activeFocus ? Theme.fade(Theme.brand, 0.2) : "transparent"
    activeFocusOnTab: true
    Accessible.role: Accessible.SpinBox
    Accessible.name: label
    Accessible.description: shown
    onActiveFocusChanged: if (!activeFocus) waiting = false

    function stepBy(n: int) {
        waiting = false
        if (editor) typed(editor.wrap(value, n, lo, hi))
    }

    Keys.onPressed: (event) => {
        if (!part.editor) return
        if (event.key >= Qt.Key_0 && event.key <= Qt.Key_9) {
            const t = part.editor.typeDigit(waiting ? pending : value, waiting, event.key - Qt.Key_0, lo, hi)
            waiting = t.waiting
            pending = t.value
            if (t.value >= lo && t.value <= hi) typed(t.value)
            if (!t.waiting) filled()
            event.accepted = true
        } else if (event.key === Qt.Key_Up) {
            stepBy(1)
            event.accepted = true
        } else if (event.key === Qt.Key_Down) {
            stepBy(-1)
            event.accepted = true
        } else if (event.key === Qt.Key_Backspace) {
            waiting = false
            event.accepted = true
        }
    }

    Text {
        id: digits
        objectName: "text"
        anchors.centerIn: parent
        // Two of the widest digits, so that the part keeps its width while typing.
        width: Math.max(implicitWidth, metrics.advanceWidth)
        horizontalAlignment: Text.AlignHCenter
        text: part.shown
        color: Theme.text
        font.pixelSize: 13
        TextMetrics {
            id: metrics
            font: digits.font
            text: "00"
        }
    }
    MouseArea {
        anchors.fill: parent
        onPressed: part.forceActiveFocus()
        onWheel: (wheel) => {
            part.forceActiveFocus()
            part.stepBy(wheel.angleDelta.y > 0 ? 1 : -1)
        }
    }
}
