// A text button at the end of a settings row, keyed by its key: framed, or filled with the
// brand colour when primary; a disabled one takes no clicks.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string key
    property string text
    property bool primary: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    objectName: key
    implicitWidth: label.implicitWidth + 24
    implicitHeight: 28
    radius: 7
    color: primary ? (mouse.pressed ? Theme.accentPressed : hovered ? Theme.accentHover : Theme.brand)
                   : (mouse.pressed ? Theme.pressed : hovered ? Theme.hover : Theme.window)
    border.width: primary ? 0 : 1
    border.color: Theme.border
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        color: button.primary ? "white" : Theme.text
        font.pixelSize: 12
        font.weight: 500
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
