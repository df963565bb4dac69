// A modal dialog over the dimmed window, open exactly while wanted holds and nothing
// suppresses it. Escape or a press on the backdrop tells dismissed (the dialog's cancel
// button); the dialog shows again at once when it is still wanted afterwards (the next
// question of a queue).
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Popup {
    id: modal
    // The dialog's show rule.
    property bool wanted: false
    // Something owns the whole window (the first-run wizard): nothing shows meanwhile.
    property bool suppressed: false
    readonly property bool showing: wanted && !suppressed
    // A close is under way (its own or a dismissal).
    property bool hiding: false
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function sync() {
        if (hiding) return
        if (showing && !visible) open()
        else if (!showing && visible) close()
    }
    onShowingChanged: sync()
    Component.onCompleted: sync()
    onAboutToHide: {
        hiding = true
        if (showing) dismissed()
    }
    onClosed: {
        hiding = false
        sync()
    }

    Overlay.modal: Rectangle {
        // Black at 35 % in the dark theme, 12 % in the light one.
        color: Qt.rgba(0, 0, 0, Theme.dark ? 89 / 255 : 31 / 255)
    }
    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        border.width: 1
        radius: 14
    }
}
