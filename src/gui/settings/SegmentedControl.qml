// Segments side by side, one of them chosen; choosing another only asks (picked), the owner
// decides what current shows. Each segment is keyed key + "-" + its index.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme

Rectangle {
    id: control
    property string key
    property string label
    // The segments' texts, in order.
    property var segments: []
    property int current: 0
    signal picked(int index)

    objectName: key
    implicitWidth: row.implicitWidth + 4
    implicitHeight: 28
    radius: 7
    color: Theme.fade(Theme.text, 0.06)
    Accessible.role: Accessible.PageTabList
    Accessible.name: label

    Row {
        id: row
        x: 2
        y: 2
        height: parent.height - 4
        Repeater {
            model: control.segments
            delegate: Rectangle {
                id: segment
                required property string modelData
                required property int index
                readonly property bool chosen: index === control.current
                objectName: control.key + "-" + index
                width: caption.implicitWidth + 20
                height: row.height
                radius: 5
                color: chosen ? Theme.surface : (mouse.containsMouse ? Theme.fade(Theme.text, 0.05) : "transparent")
                border.color: chosen ? Theme.border : "transparent"
                border.width: chosen ? 1 : 0
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.checked: chosen
                Text {
                    id: caption
                    anchors.centerIn: parent
                    text: segment.modelData
                    textFormat: Text.PlainText
                    color: segment.chosen ? Theme.text : Theme.muted
                    font.pixelSize: 12
                    font.weight: segment.chosen ? 500 : 400
                    wrapMode: Text.NoWrap
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onPressed: control.forceActiveFocus()
                    onClicked: if (!segment.chosen) control.picked(segment.index)
                }
            }
        }
    }
}
