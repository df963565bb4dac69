// One download method of the list: a radio mark, the name, the provider with the badge and
// tags, and the Return glyph on the selected row.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: row
    property var method: ({})
    property bool selected: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    implicitHeight: content.implicitHeight + 16
    radius: 9
    color: selected ? Theme.fade(Theme.brand, 0.14) : (hovered ? Theme.surface : "transparent")
    Accessible.role: Accessible.Button
    Accessible.name: row.method.label || ""

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 10

        Rectangle {
            objectName: "mark"
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            radius: 7
            color: "transparent"
            border.width: row.selected ? 4 : 1.5
            border.color: row.selected ? Theme.brand : Theme.muted
        }
        Text {
            objectName: "name"
            text: row.method.name || ""
            color: Theme.text
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.NoWrap
        }
        Item {
            id: extrasBox
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            implicitHeight: extras.implicitHeight
            clip: true
            Row {
                id: extras
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    objectName: "provider"
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.method.provider || ""
                    color: Theme.muted
                    font.pixelSize: 12
                    wrapMode: Text.NoWrap
                }
                BadgeTag {
                    anchors.verticalCenter: parent.verticalCenter
                    badge: row.method.badge || ""
                }
                Repeater {
                    model: row.method.tags || []
                    delegate: Tag {
                        required property var modelData
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        text: modelData
                        textColor: Theme.muted
                        background: Theme.surface
                        // A tag that does not fit whole is left out, not cut.
                        opacity: x + width <= extrasBox.width ? 1 : 0
                    }
                }
            }
        }
        Text {
            objectName: "enter"
            text: "⏎"
            color: Theme.muted
            font.pixelSize: 12
            opacity: row.selected ? 1 : 0
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}
