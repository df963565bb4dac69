// A segmented control: one segment per item, the chosen one raised. The extra component, when
// set, is built after each segment's text with its property segment set to the index, so
// that callers can add a badge there.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme

Rectangle {
    id: control
    objectName: "segmented"
    property string label
    // The index of the chosen item, bound to the owner's; none is chosen when it is outside
    // the items. A click only signals chosen, so the binding holds.
    property int selection
    property var items: []
    property Component extra
    signal chosen(int index)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: 9
    color: Theme.fade(Theme.text, 0.06)
    Accessible.role: Accessible.PageTabList
    Accessible.name: label

    Row {
        id: row
        x: 2
        y: 2
        spacing: 2
        Repeater {
            model: control.items.length
            delegate: Item {
                id: segment
                required property int index
                readonly property bool current: index === control.selection
                objectName: "segment-" + index
                width: content.implicitWidth + 32
                height: 28
                Accessible.role: Accessible.PageTab
                Accessible.name: control.items[index]
                Accessible.selected: current

                // The drop shadow under the chosen segment.
                Rectangle {
                    visible: segment.current
                    y: 1
                    width: parent.width
                    height: parent.height
                    radius: 7
                    color: Qt.rgba(0, 0, 0, 31 / 255)
                }
                Rectangle {
                    objectName: "fill"
                    anchors.fill: parent
                    radius: 7
                    color: segment.current ? Theme.window : "transparent"
                }
                Row {
                    id: content
                    anchors.centerIn: parent
                    Text {
                        objectName: "text"
                        anchors.verticalCenter: parent.verticalCenter
                        text: control.items[segment.index]
                        textFormat: Text.PlainText
                        color: segment.current ? Theme.text : Theme.muted
                        font.pixelSize: 13
                        font.weight: 500
                    }
                    Loader {
                        anchors.verticalCenter: parent.verticalCenter
                        active: control.extra !== null
                        sourceComponent: control.extra
                        onLoaded: item["segment"] = segment.index
                    }
                }
                // Only asks: the owner's selection stays bound and decides what shows.
                MouseArea {
                    anchors.fill: parent
                    onClicked: control.chosen(segment.index)
                }
            }
        }
    }
}
