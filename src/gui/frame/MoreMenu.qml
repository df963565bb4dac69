// The More menu's rows in their groups, a divider between two groups. Choosing a row runs
// its command.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Item {
    id: menu
    // [[{id, label, keys}]], label the text shown
    property var groups: []
    signal chosen(string command)

    // 220 wide at least with the popover's padding of 5.
    implicitWidth: Math.max(210, column.implicitWidth)
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 2

        Repeater {
            model: menu.groups
            delegate: ColumnLayout {
                id: group
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 2

                Rectangle {
                    visible: group.index > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    implicitHeight: 1
                    color: Theme.border
                }
                Repeater {
                    model: group.modelData
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        readonly property bool hovered: mouse.containsMouse
                        objectName: "more-" + modelData.id
                        Layout.fillWidth: true
                        implicitWidth: line.implicitWidth + 16
                        implicitHeight: 30
                        radius: 6
                        color: hovered ? Theme.fade(Theme.text, 0.07) : "transparent"
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: label.text

                        RowLayout {
                            id: line
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 12
                            Text {
                                id: label
                                objectName: "label"
                                Layout.fillWidth: true
                                text: row.modelData.label
                                color: Theme.text
                                font.pixelSize: 13
                                wrapMode: Text.NoWrap
                            }
                            Text {
                                objectName: "keys"
                                visible: text !== ""
                                text: row.modelData.keys
                                color: Theme.muted
                                font.pixelSize: 12
                            }
                        }
                        MouseArea {
                            id: mouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: menu.chosen(row.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
