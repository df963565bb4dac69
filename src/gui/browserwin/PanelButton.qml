// A text button of the browser window: outlined, or filled with the accent colour (primary)
// or the danger colour; disabled ones are faded and take no clicks.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    property bool primary: false
    property bool danger: false
    readonly property bool filled: primary || danger
    property bool disabled: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitHeight: 28
    implicitWidth: label.implicitWidth + 24
    radius: 7
    opacity: disabled ? 0.5 : 1
    color: danger ? (hovered && !disabled ? Qt.darker(Theme.danger, 1.07) : Theme.danger)
                  : primary ? (hovered && !disabled ? Theme.accentHover : Theme.accent)
                            : (hovered && !disabled ? Theme.fade(Theme.text, 0.06) : Theme.surface)
    border.width: filled ? 0 : 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (!disabled) button.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, button.width - 12)
        text: button.text
        textFormat: Text.PlainText
        color: button.filled ? "white" : Theme.text
        font.pixelSize: 12
        font.weight: 500
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.disabled ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: if (!button.disabled) button.clicked()
    }
}
