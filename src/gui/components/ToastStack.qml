// The toasts of the window's queue, newest at the bottom, centred above the window's edge.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Column {
    id: stack
    spacing: 8

    Repeater {
        model: Toasts.items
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
                color: Theme.text
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            MouseArea {
                anchors.fill: parent
                onClicked: Toasts.dismiss(toast.modelData.id)
            }
        }
    }
}
