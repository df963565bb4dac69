// The drawer's action bar: open and show in folder for a finished task, else one button that
// pauses, resumes or retries; copy link; and "More" with the task's menu.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.TaskList
import Wendloft.Panels.Detail

Item {
    id: bar
    property string taskId
    // DetailLogic's actions.
    property var actions: []

    implicitHeight: row.implicitHeight + 24

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.border
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 8

        Repeater {
            model: bar.actions
            delegate: DrawerButton {
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: modelData.grow === true
                Layout.preferredWidth: modelData.grow === true ? 0 : implicitWidth
                Layout.minimumWidth: modelData.grow === true ? 0 : implicitWidth
                text: modelData.label
                primary: modelData.primary === true
                onClicked: DetailLogic.act(modelData.key)
            }
        }
        Rectangle {
            id: more
            objectName: "more"
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            radius: 8
            color: moreMouse.containsMouse ? Theme.hover : "transparent"
            border.width: 1
            border.color: Theme.border
            Accessible.role: Accessible.Button
            Accessible.name: Texts.t("more.label")
            ToolTip.visible: moreMouse.containsMouse
            ToolTip.text: Texts.t("more.label")
            Image {
                anchors.centerIn: parent
                width: 16
                height: 16
                sourceSize.width: 32
                sourceSize.height: 32
                source: Theme.icon("Dots", Theme.muted)
            }
            MouseArea {
                id: moreMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: menu.popup(more, 0, more.height + 4)
            }
        }
    }
    TaskMenu {
        id: menu
        objectName: "detail-menu"
        taskId: bar.taskId
    }
}
