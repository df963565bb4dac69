// A text button of the wizard: framed, or filled with the brand colour when primary.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    property bool primary: false
    property int fontSize: 13
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitHeight: 32
    implicitWidth: Math.max(primary ? 96 : 72, label.implicitWidth + 28)
    radius: 8
    color: primary ? (mouse.pressed ? Theme.accentPressed : hovered ? Theme.accentHover : Theme.brand)
                   : (mouse.pressed ? Theme.pressed : hovered ? Theme.hover : Theme.surface)
    border.width: primary ? 0 : 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        text: button.text
        color: button.primary ? "white" : Theme.text
        font.pixelSize: button.fontSize
        font.weight: 500
        wrapMode: Text.NoWrap
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
