// A choice of the Settings tab: the chosen option's label, and a list of the options, in the
// theme's colours.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

ComboBox {
    id: select

    implicitHeight: 30
    font.pixelSize: 13
    focusPolicy: Qt.NoFocus
    // The open list holds the focus, so that Escape closes it (and not the drawer under it).
    popup.focus: true
    palette.window: Theme.surface
    palette.windowText: Theme.text
    palette.base: Theme.surface
    palette.text: Theme.text
    palette.button: Theme.window
    palette.buttonText: Theme.text
    palette.highlight: Theme.brand
    palette.highlightedText: "white"
    palette.light: Theme.surface
    palette.midlight: Theme.hover
    palette.mid: Theme.border
    palette.dark: Theme.border

    background: Rectangle {
        radius: 7
        color: select.hovered ? Theme.hover : Theme.window
        border.width: 1
        border.color: select.popup.visible ? Theme.focus : Theme.border
    }
    contentItem: Text {
        leftPadding: 8
        rightPadding: 28
        text: select.displayText
        textFormat: Text.PlainText
        color: Theme.text
        font: select.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Image {
        x: select.width - width - 8
        y: (select.height - height) / 2
        width: 14
        height: 14
        sourceSize.width: 28
        sourceSize.height: 28
        source: Theme.icon("ChevronDown", Theme.muted)
    }
}
