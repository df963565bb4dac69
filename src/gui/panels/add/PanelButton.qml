// A text button of the panel: framed, or filled with the brand colour when primary; dimmed
// while disabled.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    // The accessible name; the text unless set.
    property string label: text
    property bool primary: false
    property int size: 12
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitHeight: caption.implicitHeight + 12
    implicitWidth: caption.implicitWidth + 24
    radius: 7
    color: primary ? (!enabled ? Theme.fade(Theme.text, 0.08)
                               : mouse.pressed ? Theme.accentPressed : hovered ? Theme.accentHover : Theme.brand)
                   : (mouse.pressed ? Theme.pressed : hovered ? Theme.hover : "transparent")
    border.width: primary ? 0 : 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: button.label

    Text {
        id: caption
        objectName: "label"
        anchors.centerIn: parent
        text: button.text
        color: button.primary ? (button.enabled ? "white" : Theme.fade(Theme.muted, 0.6))
                              : (button.enabled ? Theme.text : Theme.muted)
        font.pixelSize: button.size
        font.weight: 500
        wrapMode: Text.NoWrap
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
