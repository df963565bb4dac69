// A number field keyed by its key, with its unit after it: a point for decimals whatever the
// language, Up and Down step the value, and the value kept is rounded to the step's decimals
// within the range. edited is emitted only when the value really changed.
import QtQuick
import Wendloft.Theme
import Wendloft.Settings

Row {
    id: field
    property string key
    property string label
    property real value
    property string unit
    property real minimum: 0
    property real maximum: 100
    property real step: 1
    property real fieldWidth: 72
    signal edited(real value)

    spacing: 8

    // Takes a value typed or stepped to: kept in range and rounding, then reported.
    function take(v: real) {
        const kept = Numbers.fit(v, field.minimum, field.maximum, field.step)
        if (kept !== field.value) field.edited(kept)
        // The text follows the value again, as the owner has it now.
        input.text = Qt.binding(() => Numbers.text(field.value, field.step))
    }

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: field.fieldWidth
        height: 28
        radius: 7
        color: Theme.window
        border.color: input.activeFocus ? Theme.focus : Theme.border
        border.width: 1

        TextInput {
            id: input
            objectName: field.key
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            verticalAlignment: TextInput.AlignVCenter
            horizontalAlignment: TextInput.AlignRight
            text: Numbers.text(field.value, field.step)
            color: Theme.text
            selectionColor: Theme.fade(Theme.accent, 0.35)
            selectByMouse: true
            clip: true
            font.pixelSize: 13
            Accessible.role: Accessible.SpinBox
            Accessible.name: field.label
            validator: DoubleValidator {
                locale: "C"
                notation: DoubleValidator.StandardNotation
            }
            onEditingFinished: field.take(Number(input.text))
            Keys.onUpPressed: field.take(Number(input.text) + field.step)
            Keys.onDownPressed: field.take(Number(input.text) - field.step)
        }
    }
    Text {
        objectName: "unit"
        visible: field.unit !== ""
        anchors.verticalCenter: parent.verticalCenter
        text: field.unit
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.NoWrap
    }
}
