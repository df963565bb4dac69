// A small text button: brand-coloured text, on hover the text colour on a faint fill.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: button
    property string text
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: 6
    color: hovered ? Theme.fade(Theme.text, 0.06) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: button.hovered ? Theme.text : Theme.brand
        font.pixelSize: 11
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
