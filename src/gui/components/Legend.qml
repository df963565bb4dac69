// A chart legend entry: a small square in the colour, then the label.
import QtQuick
import Wendloft.Theme

Row {
    id: legend
    property string label
    property color color
    property color textColor: Theme.text

    spacing: 5
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 2
        color: legend.color
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: legend.label
        color: legend.textColor
        font.pixelSize: 11
        wrapMode: Text.NoWrap
    }
}
