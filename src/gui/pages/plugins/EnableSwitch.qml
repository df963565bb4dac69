// An on-off switch; turning it only asks (toggled), the owner decides what checked shows.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: toggle
    objectName: "switch"
    property bool checked
    property string label
    signal toggled(bool on)

    implicitWidth: 34
    implicitHeight: 20
    radius: height / 2
    color: checked ? Theme.brand : Theme.fade(Theme.text, 0.18)
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked

    Behavior on color { ColorAnimation { duration: 120 } }

    Rectangle {
        objectName: "knob"
        x: toggle.checked ? toggle.width - width - 2 : 2
        y: 2
        width: toggle.height - 4
        height: width
        radius: width / 2
        color: "white"
        Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.toggled(!toggle.checked)
    }
}
