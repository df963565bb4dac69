pragma ComponentBehavior: Bound
// The pill's rotation indicator: a dot per task, the current one long and in the accent, or
// from seven tasks on the position and the count ("3/9").
import QtQuick
import Wendloft.Theme
import Wendloft.Mini

Item {
    id: dots
    property int current: 0
    property int count: 0
    property bool still: false

    implicitWidth: count < 7 ? row.implicitWidth : position.implicitWidth
    implicitHeight: count < 7 ? 5 : position.implicitHeight

    Row {
        id: row
        visible: dots.count < 7
        anchors.centerIn: parent
        spacing: 4
        Repeater {
            model: dots.count < 7 ? dots.count : 0
            delegate: Rectangle {
                id: dot
                required property int index
                objectName: "dot" + index
                width: index === dots.current ? 12 : 5
                height: 5
                radius: 2.5
                // The colour follows the animated width.
                readonly property real blend: CapsuleLogic.dotBlend(width)
                readonly property color plain: Theme.fade(Theme.text, 0.2)
                color: Qt.rgba(plain.r + (Theme.brand.r - plain.r) * blend,
                               plain.g + (Theme.brand.g - plain.g) * blend,
                               plain.b + (Theme.brand.b - plain.b) * blend,
                               plain.a + (Theme.brand.a - plain.a) * blend)
                Behavior on width {
                    NumberAnimation {
                        duration: dots.still ? 180 : 500
                        easing.type: dots.still ? Easing.InOutQuad : Easing.OutBack
                        easing.overshoot: 0.8
                    }
                }
            }
        }
    }
    Text {
        id: position
        objectName: "position"
        visible: dots.count >= 7
        anchors.right: parent.right
        text: CapsuleLogic.count >= 0 ? CapsuleLogic.position(dots.current) : ""
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: Text.NoWrap
    }
}
