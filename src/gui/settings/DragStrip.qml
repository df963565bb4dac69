// The empty strip at the top of each column: pulling it moves the window.
import QtQuick

Item {
    objectName: "drag"
    width: parent ? parent.width : 0
    height: 52
    MouseArea {
        anchors.fill: parent
        onPressed: {
            const w = Window.window
            if (w) w.startSystemMove()
        }
    }
}
