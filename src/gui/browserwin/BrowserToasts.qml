// The browser window's own toasts, newest at the bottom; a toast with an action shows its
// button after the text.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Column {
    id: stack
    property Toasts queue
    // The button of the toast of this id was pressed.
    signal acted(int id)
    spacing: 8

    Repeater {
        model: stack.queue ? stack.queue.items : []
        delegate: Rectangle {
            id: toast
            required property var modelData
            required property int index
            readonly property string action: toast.modelData.action ?? ""
            objectName: "toast" + index
            anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
            width: Math.min(content.implicitWidth + 32, 480)
            height: content.implicitHeight + 18
            radius: 10
            color: Theme.surface
            border.color: Theme.border
            border.width: 1

            MouseArea {
                anchors.fill: parent
                onClicked: stack.queue.dismiss(toast.modelData.id)
            }
            Row {
                id: content
                anchors.centerIn: parent
                spacing: 12
                Text {
                    id: label
                    objectName: "text"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 448 - (button.visible ? button.width + content.spacing : 0))
                    text: toast.modelData.text
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Rectangle {
                    id: button
                    objectName: "action"
                    visible: toast.action !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: actionText.implicitWidth + 16
                    height: 24
                    radius: 6
                    color: actionMouse.containsMouse ? Theme.fade(Theme.accent, 0.16) : Theme.fade(Theme.accent, 0.1)
                    Accessible.role: Accessible.Button
                    Accessible.name: toast.action
                    Accessible.onPressAction: stack.acted(toast.modelData.id)
                    Text {
                        id: actionText
                        objectName: "action-text"
                        anchors.centerIn: parent
                        text: toast.action
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.pixelSize: 12
                        font.weight: 600
                    }
                    MouseArea {
                        id: actionMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: stack.acted(toast.modelData.id)
                    }
                }
            }
        }
    }
}
