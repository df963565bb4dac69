// One number of the time input: two digits typed over it, or stepped with the arrow keys,
// wrapping around within lo..hi.
import QtQuick
import Wendloft.Theme

TextInput {
    id: part
    property int value: 0
    property int lo: 0
    property int hi: 59
    // A new value in range.
    signal edited(int value)
    // Both digits are in: focus may move on.
    signal filled()

    function shown(v: int): string { return (v < 10 ? "0" : "") + v }
    function stepBy(n: int) {
        const span = hi - lo + 1
        edited(lo + ((value - lo + n) % span + span) % span)
    }

    text: shown(value)
    color: Theme.text
    font.pixelSize: 13
    maximumLength: 2
    inputMethodHints: Qt.ImhDigitsOnly
    validator: IntValidator {
        bottom: 0
        top: 99
    }
    selectByMouse: false
    horizontalAlignment: TextInput.AlignHCenter
    width: metrics.advanceWidth + 6
    onActiveFocusChanged: if (activeFocus) selectAll()
    // The value is taken once both digits are in, or when the focus leaves.
    function take() {
        const v = parseInt(text, 10)
        if (!isNaN(v) && v >= lo && v <= hi && v !== value) edited(v)
    }
    onTextEdited: {
        if (text.length < 2) return
        take()
        filled()
    }
    onEditingFinished: take()
    Keys.onUpPressed: stepBy(1)
    Keys.onDownPressed: stepBy(-1)
    TextMetrics {
        id: metrics
        font: part.font
        text: "00"
    }
}
