// The bar under the panel: what the panel does now, and the keys that work.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Panels.Add

Rectangle {
    id: bar
    objectName: "hint-bar"
    implicitHeight: row.implicitHeight + 18
    color: Theme.surface

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Text {
            objectName: "hint"
            Layout.fillWidth: true
            text: AddLogic.hint
            color: Theme.muted
            font.pixelSize: 11
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        // A positioner, not the layout, holds the chips: they are made anew with each state.
        Row {
            Layout.alignment: Qt.AlignVCenter
            spacing: 12
            Repeater {
                model: AddLogic.chips
                delegate: Row {
                    id: chip
                    required property var modelData
                    required property int index
                    objectName: "chip" + index
                    spacing: 4
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: glyph.implicitWidth + 10
                        height: glyph.implicitHeight + 2
                        radius: 4
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.border
                        Text {
                            id: glyph
                            objectName: "glyph"
                            anchors.centerIn: parent
                            text: chip.modelData.glyph
                            color: Theme.muted
                            font.pixelSize: 10
                        }
                    }
                    Text {
                        objectName: "label"
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.modelData.label
                        color: Theme.muted
                        font.pixelSize: 11
                        wrapMode: Text.NoWrap
                    }
                }
            }
        }
    }
}
