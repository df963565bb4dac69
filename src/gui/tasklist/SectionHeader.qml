// A section's title and count, with its actions (the children) at the right end.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Item {
    id: header
    property string title
    property int count
    default property alias actions: slot.data

    implicitHeight: 14 + 22 + 6

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 14
        anchors.bottomMargin: 6
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 6

        Text {
            objectName: "title"
            text: header.title
            color: Theme.muted
            font.pixelSize: 12
            font.weight: 600
        }
        Text {
            objectName: "count"
            text: header.count
            color: Theme.fade(Theme.muted, 0.7)
            font.pixelSize: 12
        }
        Item { Layout.fillWidth: true }
        Item {
            id: slot
            Layout.fillHeight: true
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
        }
    }
}
