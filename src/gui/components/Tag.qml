// A small coloured label, fully rounded, never wrapped.
import QtQuick

Rectangle {
    id: tag
    property alias text: label.text
    property color textColor
    property color background

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 2
    radius: height / 2
    color: background

    Text {
        id: label
        objectName: "text"
        anchors.centerIn: parent
        color: tag.textColor
        font.pixelSize: 11
        wrapMode: Text.NoWrap
    }
}
