pragma ComponentBehavior: Bound
// The step indicator: a frosted pill of numbered dots and labels joined by short lines, the
// current step in the brand colour.
import QtQuick
import Wendloft.Theme

Rectangle {
    id: pill
    objectName: "steps"
    property var labels: []
    property int current: 0

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 30
    radius: height / 2
    color: Theme.frost
    border.width: 1
    border.color: Theme.border

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Repeater {
            model: pill.labels
            delegate: Row {
                id: entry
                required property int index
                required property string modelData
                readonly property bool on: index === pill.current
                objectName: "step-" + index
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: entry.index > 0
                    width: 16
                    height: 1
                    color: Theme.border
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Rectangle {
                        objectName: "dot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                        radius: 9
                        color: entry.on ? Theme.fade(Theme.brand, 0.15) : Theme.hover
                        Text {
                            anchors.centerIn: parent
                            text: entry.index + 1
                            color: entry.on ? Theme.brand : Theme.muted
                            font.pixelSize: 11
                            font.weight: 600
                        }
                    }
                    Text {
                        objectName: "label"
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData
                        color: entry.on ? Theme.brand : Theme.muted
                        font.pixelSize: 12
                        font.weight: 500
                        wrapMode: Text.NoWrap
                    }
                }
            }
        }
    }
}
