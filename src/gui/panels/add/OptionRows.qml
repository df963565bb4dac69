// The rows of a method's options: chips for a multi option, a switch for a toggle, a
// segmented control or a select for a single choice. Picks go to the view model.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Panels.Add

// A column, not a layout: the rows are made anew with each change of the picks.
Column {
    id: rows
    objectName: "option-rows"
    spacing: 10

    Repeater {
        model: AddLogic.options
        delegate: RowLayout {
            id: row
            required property var modelData
            readonly property string key: modelData.key
            readonly property string control: modelData.control
            width: rows.width
            spacing: 10

            Text {
                objectName: "opt-text-" + row.key
                Layout.preferredWidth: row.control === "toggle" ? -1 : 56
                Layout.fillWidth: row.control === "toggle"
                Layout.minimumWidth: 0
                Layout.alignment: row.control === "multi" ? Qt.AlignTop : Qt.AlignVCenter
                Layout.topMargin: row.control === "multi" ? 3 : 0
                text: row.modelData.text
                color: Theme.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            Flow {
                objectName: row.control === "multi" ? "opt-" + row.key : ""
                visible: row.control === "multi"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 6
                Repeater {
                    model: row.control === "multi" ? row.modelData.entries : []
                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        required property int index
                        readonly property bool on: row.modelData.on[index] === true
                        objectName: "opt-" + row.key + "-" + index
                        width: label.implicitWidth + 20
                        height: 24
                        radius: 12
                        color: on ? Theme.fade(Theme.brand, 0.16) : "transparent"
                        border.width: on ? 0 : 1
                        border.color: Theme.border
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: modelData
                        Accessible.checked: on
                        Text {
                            id: label
                            anchors.centerIn: parent
                            text: chip.modelData
                            color: chip.on ? Theme.brand : Theme.muted
                            font.pixelSize: 12
                            wrapMode: Text.NoWrap
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: AddLogic.toggleChip(row.key, chip.index)
                        }
                    }
                }
            }

            Switch {
                objectName: row.control === "toggle" ? "opt-" + row.key : ""
                visible: row.control === "toggle"
                focusPolicy: Qt.NoFocus
                checked: row.modelData.checked
                Accessible.name: row.modelData.label
                onToggled: AddLogic.flip(row.key, checked)
            }

            Segments {
                objectName: row.control === "segmented" ? "opt-" + row.key : ""
                visible: row.control === "segmented"
                items: row.control === "segmented" ? row.modelData.entries : []
                current: row.modelData.index
                label: row.modelData.text
                onChosen: (index) => AddLogic.chooseIndex(row.key, index)
            }
            Item {
                visible: row.control === "segmented"
                Layout.fillWidth: true
            }

            ComboBox {
                id: select
                objectName: row.control === "select" ? "opt-" + row.key : ""
                visible: row.control === "select"
                Layout.fillWidth: true
                focusPolicy: Qt.NoFocus
                // The open list holds the focus: Escape closes it, not the panel.
                popup.focus: true
                model: row.control === "select" ? row.modelData.entries : []
                currentIndex: row.modelData.index
                font.pixelSize: 12
                Accessible.name: row.modelData.text
                onActivated: (index) => AddLogic.chooseEntry(row.key, select.textAt(index))
            }
        }
    }
}
