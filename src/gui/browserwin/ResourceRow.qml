// One resource of the panel: its tick, its name with the host and size below (and the "Link"
// pill for a plain link), and the buttons that download it or copy its address.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Item {
    id: line
    property string name
    property string note
    property bool weak: false
    property bool checked: false
    signal ticked(bool on)
    signal download()
    signal copy()

    implicitHeight: Math.max(44, content.implicitHeight + 8)
    RowLayout {
        id: content
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 6

        Rectangle {
            id: box
            objectName: "on"
            property bool checked: line.checked
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            radius: 4
            color: checked ? Theme.accent : Theme.surface
            border.width: checked ? 0 : 1
            border.color: boxMouse.containsMouse ? Theme.muted : Theme.border
            Accessible.role: Accessible.CheckBox
            Accessible.name: Texts.fill("browser.row.select", {Name: line.name})
            Accessible.checkable: true
            Accessible.checked: checked
            Accessible.onToggleAction: line.ticked(!box.checked)
            Accessible.onPressAction: line.ticked(!box.checked)
            Image {
                anchors.centerIn: parent
                visible: box.checked
                width: 12
                height: 12
                sourceSize.width: 24
                sourceSize.height: 24
                source: Theme.icon("Check", "white")
            }
            MouseArea {
                id: boxMouse
                anchors.fill: parent
                anchors.margins: -4
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: line.ticked(!box.checked)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 1
            Text {
                objectName: "name"
                Layout.fillWidth: true
                text: line.name
                textFormat: Text.PlainText
                color: Theme.text
                // 12.5 pixels.
                font.pointSize: 9.375
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            // The note shrinks to fit; the pill follows it.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(note.implicitHeight, pill.height)
                Text {
                    id: note
                    objectName: "note"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - (pill.visible ? pill.width + 6 : 0))
                    text: line.note
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Rectangle {
                    id: pill
                    objectName: "weak"
                    visible: line.weak
                    x: note.width + 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: pillText.implicitWidth + 10
                    height: pillText.implicitHeight + 2
                    radius: height / 2
                    color: Theme.fade(Theme.text, 0.08)
                    ToolTip.visible: pillMouse.containsMouse
                    ToolTip.text: Texts.t("browser.weak.tip")
                    ToolTip.delay: 400
                    Text {
                        id: pillText
                        anchors.centerIn: parent
                        text: Texts.t("browser.weak")
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 10
                        wrapMode: Text.NoWrap
                    }
                    MouseArea {
                        id: pillMouse
                        anchors.fill: parent
                        hoverEnabled: true
                    }
                }
            }
        }
        RowButton {
            objectName: "dl"
            icon: "ArrowDown"
            label: Texts.t("browser.download")
            onClicked: line.download()
        }
        RowButton {
            objectName: "copy"
            icon: "Copy"
            label: Texts.t("browser.copy_link")
            onClicked: line.copy()
        }
    }
}
