// The add window's content until the new-download panel exists: its title and a note, on the
// window's own surface; Escape ends the add dialog.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: panel
    objectName: "add-window"
    // The height the content asks for; the window follows it.
    implicitHeight: 104
    signal done()

    color: Theme.window
    border.color: Theme.border
    border.width: 1
    radius: 12
    focus: true
    Keys.onEscapePressed: panel.done()

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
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
                source: Theme.icon("ArrowDown", Theme.brand)
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                objectName: "title"
                text: Texts.t("add.label")
                color: Theme.text
                font.pixelSize: 17
                font.weight: 600
            }
            Text {
                objectName: "body"
                text: Texts.t("window.placeholder")
                color: Theme.muted
                font.pixelSize: 13
            }
        }
    }
}
