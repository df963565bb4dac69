// A checkbox whose tick always shows the model's state: a click only asks for the change.
import QtQuick
import Wendloft.Theme

Item {
    id: box
    property string text
    property bool checked: false
    readonly property bool hovered: mouse.containsMouse
    signal toggled(bool on)

    implicitHeight: Math.max(14, caption.implicitHeight)
    implicitWidth: 20 + caption.implicitWidth
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked

    Rectangle {
        objectName: "indicator"
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 4
        color: box.checked ? Theme.brand : "transparent"
        border.width: box.checked ? 0 : 1
        border.color: box.hovered ? Theme.text : Theme.muted
        Image {
            anchors.centerIn: parent
            width: 10
            height: 10
            sourceSize.width: 20
            sourceSize.height: 20
            visible: box.checked
            source: Theme.icon("Check", "#ffffff")
        }
    }
    Text {
        id: caption
        objectName: "label"
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: box.text
        color: Theme.text
        font.pixelSize: 12
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: box.toggled(!box.checked)
    }
}
