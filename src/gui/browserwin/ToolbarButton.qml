// A toolbar button of the browser window: round, 30 by 30, an icon of 16 in the text colour
// (muted at half strength when disabled); the label is its accessible name and tooltip.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property string icon
    property string label
    property bool disabled: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitWidth: 30
    implicitHeight: 30
    radius: 15
    color: hovered && !disabled ? Theme.fade(Theme.text, 0.08) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (!disabled) button.clicked()
    ToolTip.visible: hovered && label !== ""
    ToolTip.text: label
    ToolTip.delay: 600

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: 16
        height: 16
        sourceSize.width: 32
        sourceSize.height: 32
        source: Theme.icon(button.icon, button.disabled ? Theme.fade(Theme.muted, 0.5) : Theme.text)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (!button.disabled) button.clicked()
    }
}
