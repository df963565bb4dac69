// The header editor as items: a name with offered names, a value and a remove button per
// row, always one blank row at the end. A whole "Name: value" pasted into a name is split
// once the name field loses the focus; a bad name gets a danger border while not focused.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Column {
    id: editor
    objectName: "adv-header-rows"
    // The row whose name field has the focus; -1 for none.
    property int focusedRow: -1
    signal submitted()

    spacing: 5

    Repeater {
        model: AddLogic.headerRows
        delegate: RowLayout {
            id: row
            required property int index
            required property string name
            required property string value
            required property bool empty
            required property bool bad
            width: editor.width
            spacing: 6

            NameField {
                id: nameField
                objectName: "adv-header-name-" + row.index
                Layout.preferredWidth: 150
                Layout.minimumWidth: 150
                text: row.name
                names: AddLogic.headerNames
                placeholderText: Texts.t("add.advanced.header.name")
                Accessible.name: Texts.t("add.advanced.header.name")
                background: Rectangle {
                    implicitHeight: 28
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: row.bad && !nameField.activeFocus ? Theme.danger
                                  : (nameField.activeFocus ? Theme.brand : Theme.border)
                }
                onTextEdited: AddLogic.setHeaderName(row.index, text)
                onPicked: (picked) => AddLogic.setHeaderName(row.index, picked)
                onEntered: editor.submitted()
                onActiveFocusChanged: {
                    if (activeFocus) {
                        editor.focusedRow = row.index
                    } else {
                        if (editor.focusedRow === row.index) editor.focusedRow = -1
                        AddLogic.headerLeft(editor.focusedRow)
                    }
                }
            }
            TextField {
                id: valueField
                objectName: "adv-header-value-" + row.index
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: row.value
                color: Theme.text
                placeholderText: Texts.t("add.advanced.header.value")
                placeholderTextColor: Theme.muted
                selectionColor: Theme.fade(Theme.brand, 0.35)
                selectedTextColor: Theme.text
                font.pixelSize: 12
                selectByMouse: true
                Accessible.name: Texts.t("add.advanced.header.value")
                background: Rectangle {
                    implicitHeight: 28
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: valueField.activeFocus ? Theme.brand : Theme.border
                }
                onTextEdited: AddLogic.setHeaderValue(row.index, text)
                onAccepted: editor.submitted()
            }
            Rectangle {
                id: remove
                objectName: "adv-header-remove-" + row.index
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                radius: 12
                opacity: row.empty ? 0 : 1
                enabled: !row.empty
                color: removeMouse.containsMouse ? Theme.fade(Theme.text, 0.08) : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: Texts.t("add.advanced.header.remove")
                Image {
                    anchors.centerIn: parent
                    width: 11
                    height: 11
                    sourceSize.width: 22
                    sourceSize.height: 22
                    source: Theme.icon("Cross", removeMouse.containsMouse ? Theme.text : Theme.muted)
                }
                MouseArea {
                    id: removeMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: remove.enabled
                    cursorShape: Qt.PointingHandCursor
                    onClicked: AddLogic.removeHeaderRow(row.index, editor.focusedRow)
                }
            }
        }
    }
}
