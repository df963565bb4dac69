// A tile for one figure: a label above its value. Tiles in a row share the width.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Rectangle {
    id: tile
    property string label
    property string value

    Layout.fillWidth: true
    Layout.preferredWidth: 0
    implicitHeight: column.implicitHeight + 20
    implicitWidth: column.implicitWidth + 24
    radius: 10
    color: Theme.fade(Theme.text, 0.04)

    Column {
        id: column
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 3
        Text {
            objectName: "label"
            width: parent.width
            text: tile.label
            color: Theme.muted
            font.pixelSize: 11
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "value"
            width: parent.width
            text: tile.value
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
