// A text button of the plugin pages; the primary one is filled with the brand colour.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    property bool primary
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitWidth: label.implicitWidth + 24
    implicitHeight: 30
    radius: 8
    // A disabled primary loses its fill: dimmed brand colour still reads as active in dark.
    opacity: enabled || primary ? 1 : 0.55
    color: primary ? (!enabled ? Theme.hover : hovered ? Theme.accentHover : Theme.brand)
                   : (hovered && enabled ? Theme.hover : Theme.surface)
    border.width: primary ? 0 : 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        color: !button.primary ? Theme.text : button.enabled ? "white" : Theme.muted
        font.pixelSize: 12
        font.weight: 500
        wrapMode: Text.NoWrap
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (button.enabled) button.clicked()
    }
}
