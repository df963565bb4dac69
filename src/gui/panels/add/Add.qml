// The New Download panel as a modal dialog over the main window: open while the view model
// is adding; Escape or a press on the backdrop ends adding. Behind the panel a blur of the
// window's content, where the scene graph has shaders; else the panel is opaque.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Wendloft.Theme
import Wendloft.Components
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
    height: content.implicitHeight
    onClosed: AddLogic.close()
    onOpened: content.claimFocus()

    Overlay.modal: Rectangle {
        objectName: "add-backdrop"
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.12)
    }

    background: Item {
        objectName: "add-panel-box"
        Accessible.role: Accessible.Dialog
        Accessible.name: Texts.t("add.label")

        DropShadow {
            anchors.fill: box
            source: box
            visible: dialog.frosted
            horizontalOffset: 0
            verticalOffset: 10
            radius: 40
            samples: 41
            color: Qt.rgba(0, 0, 0, 0.2)
        }
        Rectangle {
            id: box
            anchors.fill: parent
            radius: 16
            color: Theme.window
            border.width: 1
            border.color: Theme.border
        }
        Item {
            id: frost
            anchors.fill: parent
            anchors.margins: 1
            visible: dialog.frosted
            ShaderEffectSource {
                id: seen
                anchors.fill: parent
                visible: false
                sourceItem: dialog.behind
                sourceRect: Qt.rect(dialog.x + 1, dialog.y + 1, frost.width, frost.height)
                live: true
            }
            FastBlur {
                id: blurred
                anchors.fill: parent
                source: seen
                radius: 24
                visible: false
            }
            Rectangle {
                id: shape
                anchors.fill: parent
                radius: 15
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: blurred
                maskSource: shape
            }
        }
    }

    contentItem: AddContent {
        id: content
        objectName: "add-content"
        window: false
        hidden: false
        radius: 16
        clip: true
        background: dialog.frosted ? Theme.fade(Theme.window, 0.9) : Theme.window
        onEscaped: AddLogic.close()
    }
}
