// The New Download panel as a modal dialog over the main window: open while the view model
// is adding; Escape or a press on the backdrop ends adding. Behind the panel a blur of the
// window's content, where the scene graph has shaders; else the panel is opaque.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Panels.Add

Popup {
    id: dialog
    // Whether this host draws the panel (not while the add window is in use).
    property bool active: true
    // What the blur shows through the panel.
    property Item behind: null
    readonly property bool frosted: behind !== null && GraphicsInfo.api !== GraphicsInfo.Software
    readonly property AddState state: AddState {}

    parent: Overlay.overlay
    visible: active && AddLogic.adding
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: 60
    width: parent ? Math.min(580, parent.width - 48) : 580
    height: contentItem.implicitHeight
    onClosed: AddLogic.close()

    Overlay.modal: Rectangle {
        objectName: "add-backdrop"
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.12)
    }

    background: AddBox {
        frosted: dialog.frosted
        behind: dialog.behind
        at: Qt.point(dialog.x, dialog.y)
    }

    contentItem: AddContent {
        objectName: "add-content"
        window: false
        hidden: false
        radius: 16
        clip: true
        background: dialog.frosted ? Theme.fade(Theme.window, 0.9) : Theme.window
        record: dialog.state
        onEscaped: AddLogic.close()
    }
}
