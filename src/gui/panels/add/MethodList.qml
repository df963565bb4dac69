// The download methods for the link, one row each, and the checkbox that remembers the
// method for the link's site.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Panels.Add

Item {
    id: list
    objectName: "methods"
    implicitHeight: column.implicitHeight + 12

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 6
        spacing: 2

        // A positioner, not the layout, holds the rows: they are made anew with each link.
        Column {
            id: methodRows
            Layout.fillWidth: true
            spacing: 2
            Repeater {
                model: AddLogic.candidates
                delegate: Candidate {
                    required property var modelData
                    required property int index
                    objectName: "handler" + index
                    width: methodRows.width
                    method: modelData
                    selected: index === AddLogic.selected
                    onClicked: AddLogic.pickMethod(index)
                }
            }
        }
        CheckRow {
            objectName: "remember"
            Layout.topMargin: 6
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.bottomMargin: 2
            visible: AddLogic.rememberLabel !== ""
            text: AddLogic.rememberLabel
            checked: AddLogic.remember
            onToggled: AddLogic.remember = checked
        }
    }
}
