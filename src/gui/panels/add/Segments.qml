// A segmented control over texts: one segment per text, the current one raised.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme

Rectangle {
    id: control
    property var items: []
    property int current: 0
    property string label
    signal chosen(int index)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: 8
    color: Theme.fade(Theme.text, 0.06)
    Accessible.role: Accessible.PageTabList
    Accessible.name: label

    Row {
        id: row
        x: 2
        y: 2
        spacing: 2
        Repeater {
            model: control.items
            delegate: Rectangle {
                id: segment
                required property var modelData
                required property int index
                readonly property bool chosen: index === control.current
                objectName: "segment-" + index
                width: text.implicitWidth + 20
                height: 24
                radius: 6
                color: chosen ? Theme.window : "transparent"
                border.width: chosen ? 1 : 0
                border.color: Theme.border
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.selected: chosen
                Text {
                    id: text
                    anchors.centerIn: parent
                    text: segment.modelData
                    color: segment.chosen ? Theme.text : Theme.muted
                    font.pixelSize: 12
                    font.weight: segment.chosen ? 600 : 400
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (!segment.chosen) control.chosen(segment.index)
                }
            }
        }
    }
}
