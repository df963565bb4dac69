// The route card: which engine takes the link and why, and, unfolded, the chips that choose
// another engine for this task.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Item {
    id: card
    objectName: "route-card"
    readonly property var route: AddLogic.route
    implicitHeight: column.implicitHeight + 20

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Image {
                Layout.preferredWidth: 15
                Layout.preferredHeight: 15
                Layout.alignment: Qt.AlignVCenter
                sourceSize.width: 30
                sourceSize.height: 30
                source: Theme.icon("Devices", Theme.muted)
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 2
                Text {
                    objectName: "route-title"
                    Layout.fillWidth: true
                    text: card.route.title ?? ""
                    color: Theme.text
                    font.pixelSize: 13
                    font.weight: 500
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "route-reason"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: card.route.reason ?? ""
                    color: Theme.muted
                    font.pixelSize: 11
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                }
            }
            Rectangle {
                id: change
                objectName: "route-change"
                visible: card.route.change === true
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: changeRow.implicitWidth + 20
                implicitHeight: changeRow.implicitHeight + 8
                radius: 7
                color: changeMouse.containsMouse ? Theme.hover : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: Texts.t("add.route.choose")
                Row {
                    id: changeRow
                    anchors.centerIn: parent
                    spacing: 4
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.t("add.route.choose")
                        color: Theme.brand
                        font.pixelSize: 12
                    }
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 12
                        height: 12
                        sourceSize.width: 24
                        sourceSize.height: 24
                        source: Theme.icon("ChevronDown", Theme.brand)
                    }
                }
                MouseArea {
                    id: changeMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: AddLogic.flipRoute()
                }
            }
        }
        Flow {
            objectName: "route-chips"
            Layout.fillWidth: true
            Layout.leftMargin: 25
            visible: card.route.open === true
            spacing: 6
            Repeater {
                model: card.route.open === true ? card.route.chips : []
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    readonly property bool on: modelData.on === true
                    objectName: modelData.key
                    width: chipText.implicitWidth + 20
                    height: chipText.implicitHeight + 8
                    radius: height / 2
                    color: on ? Theme.fade(Theme.brand, 0.14) : (chipMouse.containsMouse ? Theme.hover : "transparent")
                    border.width: on || chipMouse.containsMouse ? 0 : 1
                    border.color: Theme.border
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Accessible.checked: on
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: chip.modelData.label
                        color: chip.on ? Theme.brand : Theme.text
                        font.pixelSize: 12
                        wrapMode: Text.NoWrap
                    }
                    MouseArea {
                        id: chipMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: AddLogic.chooseEngine(chip.modelData.value)
                    }
                }
            }
        }
    }
}
