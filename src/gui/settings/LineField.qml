// A one-line text field keyed by its key, with a placeholder: typing is reported as it
// happens (typed), and so are the field's focus (focusMoved) and Return (submitted).
import QtQuick
import Wendloft.Theme

Rectangle {
    id: field
    property string key
    property string text
    property string placeholder
    property string label
    // Typing shows dots in place of the characters.
    property bool masked: false
    readonly property bool editing: input.activeFocus
    signal typed(string text)
    signal focusMoved(bool focused)
    signal submitted()

    // Puts the cursor in the field.
    function focusField() { input.forceActiveFocus() }

    implicitWidth: 160
    implicitHeight: 28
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
        text: field.text
        echoMode: field.masked ? TextInput.Password : TextInput.Normal
        color: Theme.text
        selectionColor: Theme.fade(Theme.accent, 0.35)
        selectByMouse: true
        clip: true
        // A text longer than the field shows its start until the field is edited.
        autoScroll: activeFocus
        font.pixelSize: 13
        Accessible.role: Accessible.EditableText
        Accessible.name: field.label
        onTextEdited: field.typed(input.text)
        onActiveFocusChanged: field.focusMoved(input.activeFocus)
        onAccepted: field.submitted()
    }
    Text {
        objectName: "placeholder"
        visible: input.text === ""
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        text: field.placeholder
        textFormat: Text.PlainText
        color: Theme.fade(Theme.muted, 0.8)
        font.pixelSize: 13
        elide: Text.ElideRight
    }
}
