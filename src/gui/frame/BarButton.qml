// A round icon button of the title bar; the label is its accessible name and tooltip.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property string icon
    property int iconSize: 16
    property string label
    property string tip: label
    // Drawn pressed (a menu of its own is open).
    property bool down: false
    property bool framed: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    width: 28
    height: 28
    radius: height / 2
    color: down ? Theme.pressed : (hovered ? Theme.hover : (framed ? Theme.frost : "transparent"))
    border.width: framed ? 1 : 0
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 600

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        sourceSize.width: button.iconSize * 2
        sourceSize.height: button.iconSize * 2
        source: Theme.icon(button.icon, Theme.text)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
