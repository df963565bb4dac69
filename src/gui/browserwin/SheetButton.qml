// A text button of the window's sheets and warning: framed, or filled with the brand colour
// when primary; danger draws its text in the danger colour.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    property bool primary: false
    property bool danger: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitHeight: 30
    implicitWidth: Math.max(72, label.implicitWidth + 28)
    radius: 8
    color: primary ? (mouse.pressed ? Theme.accentPressed : hovered ? Theme.accentHover : Theme.brand)
                   : (mouse.pressed ? Theme.pressed : hovered ? Theme.hover : "transparent")
    border.width: primary ? 0 : 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        color: button.primary ? "white" : button.danger ? Theme.danger : Theme.text
        font.pixelSize: 13
        font.weight: 500
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
