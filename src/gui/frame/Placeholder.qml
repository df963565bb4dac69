// A page, drawer or panel still to come: an icon tile, a title and a body text, centred.
import QtQuick
import Wendloft.Theme

Item {
    id: place
    property string icon
    property string title
    property string body

    Column {
        anchors.centerIn: parent
        width: Math.min(360, place.width - 40)
        spacing: 10

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            radius: 12
            color: Theme.fade(Theme.brand, 0.12)
            visible: place.icon !== ""
            Image {
                anchors.centerIn: parent
                width: 24
                height: 24
                sourceSize.width: 48
                sourceSize.height: 48
                source: place.icon !== "" ? Theme.icon(place.icon, Theme.brand) : ""
            }
        }
        Text {
            objectName: "title"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: place.title
            color: Theme.text
            font.pixelSize: 17
            font.weight: 600
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "body"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            visible: text !== ""
            text: place.body
            color: Theme.muted
            font.pixelSize: 13
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
    }
}
