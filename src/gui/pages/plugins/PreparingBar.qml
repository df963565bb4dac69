// The progress of a preparing plugin's program download; nothing while its size is unknown.
import QtQuick
import Wendloft.Theme

Item {
    id: bar
    objectName: "preparingBar"
    // Done ÷ Total, 0 to 1; below 0 draws nothing.
    property real fraction: -1
    property string label

    visible: fraction >= 0
    implicitWidth: 200
    implicitHeight: 4
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: Theme.fade(Theme.text, 0.08)
        Rectangle {
            objectName: "fill"
            width: parent.width * Math.max(0, Math.min(1, bar.fraction))
            height: parent.height
            radius: height / 2
            color: Theme.brand
        }
    }
}
