// The status row of a program that a plugin runs, with its update or retry button.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Pages.Plugins

RowLayout {
    id: row
    // The program's map (ProgramMap).
    property var program: ({})
    property int indent
    readonly property string name: program.name ?? ""
    readonly property var line: Plugins.programStatus(Plugins.revision, program)

    objectName: "program-" + name
    spacing: 8

    Text {
        objectName: "status"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.leftMargin: row.indent
        text: row.line.text
        textFormat: Text.PlainText
        color: Theme[row.line.tone]
        font.pixelSize: 11
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    Text {
        objectName: "result"
        visible: row.line.result !== ""
        Layout.maximumWidth: implicitWidth
        Layout.fillWidth: true
        text: row.line.result
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    Rectangle {
        id: button
        objectName: "update-program-" + row.name
        visible: row.line.button
        enabled: row.line.enabled
        readonly property bool hovered: mouse.containsMouse
        readonly property alias text: label.text
        Layout.preferredWidth: label.implicitWidth + 20
        Layout.preferredHeight: 24
        radius: 6
        color: hovered && enabled ? Theme.hover : "transparent"
        border.width: 1
        border.color: Theme.border
        opacity: enabled ? 1 : 0.6
        Accessible.role: Accessible.Button
        Accessible.name: label.text

        Text {
            id: label
            anchors.centerIn: parent
            text: row.line.buttonText
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 11
            wrapMode: Text.NoWrap
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: Plugins.updateProgram(row.name, row.program.version)
        }
    }
}
