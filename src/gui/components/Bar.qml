// A task's progress bar; the fill eases to a new fraction over 0.9 s unless still.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Item {
    id: bar
    property var task: ({})
    property real thickness: 3
    property bool animated: true
    readonly property real fraction: Widgets.barFraction(task)
    readonly property color fillColor: Theme[Widgets.barTone(task)]
    property real shown: fraction

    implicitWidth: 120
    implicitHeight: thickness
    height: thickness

    Behavior on shown {
        enabled: bar.animated
        NumberAnimation { duration: 900; easing.type: Easing.InOutQuad }
    }

    Rectangle {
        id: track
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: Theme.fade(Theme.text, 0.08)
        clip: true
        Rectangle {
            objectName: "fill"
            height: parent.height
            width: track.width * bar.shown
            radius: height / 2
            color: bar.fillColor
        }
    }
}
