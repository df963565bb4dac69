// One entry of the navigation capsule: its page's name and, on Downloads, the count of
// downloads running. A click shows its page.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Rectangle {
    id: item
    property int page
    property string label
    // The page command's key label ("Ctrl+1").
    property string keys
    property bool current
    // Shown as a badge when above 0.
    property int count
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    height: 28
    width: content.implicitWidth + 28
    radius: height / 2
    color: current ? Theme.pressed : (hovered ? Theme.hover : "transparent")
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    ToolTip.visible: hovered
    ToolTip.text: label + " " + keys
    ToolTip.delay: 600

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        Text {
            objectName: "text"
            anchors.verticalCenter: parent.verticalCenter
            text: item.label
            color: Theme.text
            font.pixelSize: 13
            font.bold: true
            wrapMode: Text.NoWrap
        }
        Rectangle {
            objectName: "badge"
            anchors.verticalCenter: parent.verticalCenter
            visible: item.count > 0
            height: 16
            width: Math.max(16, number.implicitWidth + 10)
            radius: 8
            color: Theme.brand
            Text {
                id: number
                objectName: "count"
                anchors.centerIn: parent
                text: item.count
                color: "white"
                font.pixelSize: 11
                font.weight: 600
            }
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: item.clicked()
    }
}
