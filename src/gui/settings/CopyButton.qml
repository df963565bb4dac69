// A Copy button keyed by its key: a click hands the text to the page's clipboard and shows
// the toast; without a clipboard it does nothing.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Rectangle {
    id: button
    property string key
    property SettingsBridge page
    property string text
    property string toast
    readonly property bool hovered: mouse.containsMouse

    objectName: key
    implicitWidth: label.implicitWidth + 24
    implicitHeight: 28
    radius: 7
    color: mouse.pressed ? Theme.pressed : (hovered ? Theme.hover : Theme.window)
    border.color: Theme.border
    border.width: 1
    Accessible.role: Accessible.Button
    Accessible.name: caption.text

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 6
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 13
            height: 13
            sourceSize.width: 26
            sourceSize.height: 26
            source: Theme.icon("Copy", Theme.text)
        }
        Text {
            id: caption
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.t("settings.local.copy")
            color: Theme.text
            font.pixelSize: 12
            font.weight: 500
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (button.page && button.page.copy(button.text)) Toasts.show(button.toast)
        }
    }
}
