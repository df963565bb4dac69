// A step's heading: the logo, the title and the text under it, centred.
import QtQuick
import Wendloft.Theme

Column {
    id: heading
    property string title
    property string body

    spacing: 8

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 72
        height: 80
        Image {
            objectName: "logo"
            width: 72
            height: 72
            sourceSize.width: 144
            sourceSize.height: 144
            source: Theme.logo()
        }
    }
    Text {
        objectName: "welcome-title"
        width: heading.width
        horizontalAlignment: Text.AlignHCenter
        text: heading.title
        color: Theme.text
        font.pixelSize: 26
        font.bold: true
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "welcome-body"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(460, heading.width)
        horizontalAlignment: Text.AlignHCenter
        text: heading.body
        color: Theme.muted
        font.pixelSize: 14
        lineHeight: 1.5
        wrapMode: Text.Wrap
    }
}
