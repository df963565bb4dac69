// The settings window's content until the settings shell exists: its title and a note,
// centred under a title area 52 pixels tall.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: page
    objectName: "settings-window"
    color: Theme.window

    Text {
        objectName: "heading"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        height: 52
        verticalAlignment: Text.AlignVCenter
        text: Texts.t("settings.title")
        color: Theme.text
        font.pixelSize: 13
        font.weight: 600
    }
    Column {
        anchors.centerIn: parent
        spacing: 10
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            radius: 12
            color: Theme.fade(Theme.brand, 0.12)
            Image {
                anchors.centerIn: parent
                width: 24
                height: 24
                sourceSize.width: 48
                sourceSize.height: 48
                source: Theme.icon("Gear", Theme.brand)
            }
        }
        Text {
            objectName: "body"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.t("window.placeholder")
            color: Theme.muted
            font.pixelSize: 13
        }
    }
}
