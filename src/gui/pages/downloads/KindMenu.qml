// The file-type button and its menu of check items: all types, then each file kind.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.Pages.Downloads

Rectangle {
    id: button
    objectName: "kind"
    readonly property bool hovered: mouse.containsMouse
    readonly property bool chosen: ViewModel.kind !== ""
    readonly property color tint: hovered || chosen ? Theme.text : Theme.muted

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 28
    radius: 8
    color: hovered || chosen ? Theme.fade(Theme.text, 0.06) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: Texts.t("downloads.kind.label")

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            objectName: "label"
            text: DownloadsLogic.kindLabel
            color: button.tint
            font.pixelSize: 12
            font.weight: 500
        }
        Image {
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            sourceSize.width: 24
            sourceSize.height: 24
            source: Theme.icon("ChevronDown", button.tint)
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: menu.popup(button, 0, button.height + 4)
    }

    // "All Types", a separator, then the kinds.
    MenuPanel {
        id: menu
        objectName: "kind-menu"
        readonly property var items: DownloadsLogic.kinds
        MenuEntry {
            objectName: "kind-all"
            readonly property var all: menu.items.length > 0 ? menu.items[0] : ({})
            text: all.label ?? ""
            checkable: true
            checked: all.checked === true
            onTriggered: DownloadsLogic.setKind("")
        }
        MenuLine {
            objectName: "kind-line"
        }
        Repeater {
            model: menu.items.slice(1)
            delegate: MenuEntry {
                required property var modelData
                required property int index
                objectName: "kind-" + (modelData.kind || "all")
                text: modelData.label
                checkable: true
                checked: modelData.checked
                onTriggered: DownloadsLogic.setKind(modelData.kind)
            }
        }
    }
}
