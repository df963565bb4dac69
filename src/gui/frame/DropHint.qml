// What the window shows while links or files are dragged over it; lets every event through.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    radius: 16
    border.width: 2
    border.color: Theme.brand
    color: Theme.fade(Theme.brand, 0.08)

    // Veils the page, so that its texts do not run through the hint's.
    Rectangle {
        anchors.fill: parent
        anchors.margins: parent.border.width
        radius: parent.radius - parent.border.width
        z: -1
        color: Theme.fade(Theme.window, 0.92)
    }

    Column {
        anchors.centerIn: parent
        spacing: 8
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            sourceSize.width: 56
            sourceSize.height: 56
            source: Theme.icon("Plus", Theme.brand)
        }
        Text {
            objectName: "text"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.t("drop.hint")
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
        }
    }
}
