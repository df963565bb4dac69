// A still picture of a web page: a site's header, a video still and lines of text.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme

Rectangle {
    id: sample
    color: "#ffffff"

    Rectangle {
        id: head
        width: parent.width
        height: 56
        color: "#14213d"
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            text: "Northern Lights"
            textFormat: Text.PlainText
            color: "#ffffff"
            font.pixelSize: 20
            font.weight: 600
        }
    }
    Rectangle {
        id: still
        anchors.top: head.bottom
        anchors.topMargin: 28
        anchors.left: parent.left
        anchors.leftMargin: 32
        width: Math.min(parent.width - 64, 720)
        height: width * 9 / 16
        radius: 6
        gradient: Gradient {
            GradientStop { position: 0; color: "#1d3557" }
            GradientStop { position: 0.6; color: "#2a9d8f" }
            GradientStop { position: 1; color: "#0b132b" }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 64
            height: 64
            radius: 32
            color: Qt.rgba(1, 1, 1, 0.85)
            Image {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 3
                width: 28
                height: 28
                sourceSize.width: 56
                sourceSize.height: 56
                source: Theme.icon("Play", "#14213d")
            }
        }
    }
    Column {
        anchors.top: still.bottom
        anchors.topMargin: 24
        anchors.left: still.left
        spacing: 12
        Repeater {
            model: 4
            delegate: Rectangle {
                required property int index
                width: still.width * (index === 3 ? 0.55 : 0.95 - index * 0.08)
                height: 10
                radius: 5
                color: "#e3e6ea"
            }
        }
    }
}
