// "Show 2 more tasks": lists every task.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: more
    property int count: 0
    readonly property bool hovered: mouse.containsMouse
    readonly property string label: Texts.fill("mini.capsule.more", {"Count": more.count})
    signal clicked()

    implicitHeight: 30
    radius: 10
    color: hovered ? Theme.fade(Theme.text, 0.05) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label

    Text {
        objectName: "label"
        anchors.centerIn: parent
        text: more.label
        color: more.hovered ? Theme.text : Theme.muted
        font.pixelSize: 12
        font.weight: 500
        wrapMode: Text.NoWrap
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: more.clicked()
    }
}
