// A circular button of the link row: an icon of 0.55 of its diameter, its label as the
// accessible name. The brand fill marks the primary one; a disabled primary one is dimmed.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: button
    property real diameter: 28
    property string icon
    property string label
    property bool primary: false
    property bool tooltip: false
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed
    readonly property color iconColor: primary ? (enabled ? "#ffffff" : Theme.fade(Theme.muted, 0.6))
                                               : (hovered ? Theme.text : Theme.muted)
    signal clicked()

    width: diameter
    height: diameter
    radius: diameter / 2
    color: primary ? (!enabled ? Theme.fade(Theme.text, 0.08)
                               : (pressed ? Qt.rgba(Theme.brand.r * 0.85, Theme.brand.g * 0.85, Theme.brand.b * 0.85, 1)
                                         : Theme.brand))
                   : (hovered ? Theme.fade(Theme.text, 0.08) : "transparent")
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: tooltip && hovered && label !== ""
    ToolTip.text: label

    Image {
        objectName: "icon"
        anchors.centerIn: parent
        width: Math.round(button.diameter * 0.55)
        height: width
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: Theme.icon(button.icon, button.iconColor)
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
