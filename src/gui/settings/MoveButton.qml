// A small icon button of the settings editors, 26 by 26, keyed by its key; the label is its
// accessible name and tooltip.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property string key
    property string icon
    property string label
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    objectName: key
    width: 26
    height: 26
    radius: 7
    color: hovered ? Theme.hover : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.text: label
    ToolTip.delay: 600

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: 14
        height: 14
        sourceSize.width: 28
        sourceSize.height: 28
        source: Theme.icon(button.icon, button.hovered ? Theme.text : Theme.muted)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        // A field being edited is finished before the click acts.
        onPressed: button.forceActiveFocus()
        onClicked: button.clicked()
    }
}
