// The browser window's own toasts, newest at the bottom.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Column {
    id: stack
    property Toasts queue
    spacing: 8

    Repeater {
        model: stack.queue ? stack.queue.items : []
        delegate: Rectangle {
            id: toast
            required property var modelData
            required property int index
            objectName: "toast" + index
            anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
            width: Math.min(label.implicitWidth + 32, 480)
            height: label.implicitHeight + 18
            radius: 10
            color: Theme.surface
            border.color: Theme.border
            border.width: 1

            Text {
                id: label
                objectName: "text"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, 448)
                text: toast.modelData.text
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            MouseArea {
                anchors.fill: parent
                onClicked: stack.queue.dismiss(toast.modelData.id)
            }
        }
    }
}
