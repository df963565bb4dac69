// A switch keyed by its key; flipping it only asks (toggled), the owner decides what checked
// shows.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: toggle
    property string key
    property string label
    property bool checked
    signal toggled(bool on)

    objectName: key
    implicitWidth: 34
    implicitHeight: 20
    radius: height / 2
    color: checked ? Theme.accent : Theme.fade(Theme.text, 0.18)
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: true
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked
    Keys.onSpacePressed: toggle.toggled(!toggle.checked)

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
    Rectangle {
        visible: toggle.activeFocus
        anchors.fill: parent
        anchors.margins: -2
        radius: height / 2
        color: "transparent"
        border.color: Theme.focus
        border.width: 2
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.toggled(!toggle.checked)
    }
}
