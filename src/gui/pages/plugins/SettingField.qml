// A one-line text field of the Settings tab in the theme's colours.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

TextField {
    id: field

    implicitHeight: 30
    leftPadding: 8
    rightPadding: 8
    color: Theme.text
    placeholderTextColor: Theme.muted
    selectionColor: Theme.fade(Theme.accent, 0.35)
    selectedTextColor: Theme.text
    font.pixelSize: 13
    selectByMouse: true
    background: Rectangle {
        radius: 7
        color: Theme.window
        border.width: 1
        border.color: field.activeFocus ? Theme.focus : Theme.border
    }
}
