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
    opacity: enabled ? 1 : 0.55
    color: primary ? (hovered && enabled ? Theme.accentHover : Theme.brand)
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
        color: button.primary ? "white" : Theme.text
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
