// The engine select of a rule, keyed by its key: a button with the chosen text that opens a
// menu of check items, one per entry; choosing only asks (picked).
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: button
    property string key
    property string label
    property var entries: []
    property int current: 0
    readonly property bool hovered: mouse.containsMouse
    signal picked(int index)

    objectName: key
    implicitWidth: Math.min(content.implicitWidth + 20, 320)
    implicitHeight: 28
    radius: 7
    color: hovered ? Theme.hover : Theme.window
    border.color: Theme.border
    border.width: 1
    Accessible.role: Accessible.ComboBox
    Accessible.name: label

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 6
        Text {
            objectName: "label"
            Layout.fillWidth: true
            text: button.current >= 0 && button.current < button.entries.length ? button.entries[button.current] : ""
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
            elide: Text.ElideRight
        }
        Image {
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            sourceSize.width: 24
            sourceSize.height: 24
            source: Theme.icon("ChevronDown", Theme.muted)
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: button.forceActiveFocus()
        onClicked: menu.popup(button, 0, button.height + 4)
    }
    MenuPanel {
        id: menu
        objectName: button.key + "-menu"
        Repeater {
            model: button.entries
            delegate: MenuEntry {
                required property string modelData
                required property int index
                objectName: button.key + "-" + index
                text: modelData
                checkable: true
                checked: index === button.current
                onTriggered: if (index !== button.current) button.picked(index)
            }
        }
    }
}
