// A text button of the action bar: filled with the brand colour when primary, else framed.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    property bool primary: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitHeight: 32
    implicitWidth: caption.implicitWidth + 28
    radius: 8
    color: primary ? (mouse.pressed ? Theme.accentPressed : hovered ? Theme.accentHover : Theme.brand)
                   : (mouse.pressed ? Theme.pressed : hovered ? Theme.hover : "transparent")
    border.width: primary ? 0 : 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: caption
        objectName: "label"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, button.width - 16)
        text: button.text
        color: button.primary ? "white" : Theme.text
        font.pixelSize: 12
        font.weight: 500
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
