// The facts of a program a plugin runs: where it comes from and its SHA-256 with a copy
// button, or, for a shared tool without either, what it is.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: info
    // The program's map (ProgramMap).
    property var program: ({})
    property int indent
    readonly property var facts: Plugins.programInfo(program)

    objectName: "programInfo"
    spacing: 2

    TextEdit {
        objectName: "source"
        visible: !info.facts.shared && info.facts.source !== ""
        Layout.fillWidth: true
        Layout.leftMargin: info.indent
        clip: true
        readOnly: true
        selectByMouse: true
        text: info.facts.source
        textFormat: TextEdit.PlainText
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: TextEdit.NoWrap
    }
    RowLayout {
        objectName: "hash"
        visible: !info.facts.shared && info.facts.digest !== ""
        Layout.fillWidth: true
        Layout.leftMargin: info.indent
        spacing: 4
        Text {
            text: Texts.t("plugins.program.hash")
            color: Theme.muted
            font.pixelSize: 11
            wrapMode: Text.NoWrap
        }
        TextEdit {
            id: digest
            objectName: "digest"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            clip: true
            readOnly: true
            selectByMouse: true
            text: info.facts.shortDigest
            textFormat: TextEdit.PlainText
            color: Theme.muted
            font.family: "monospace"
            font.pixelSize: 11
            wrapMode: TextEdit.NoWrap
            HoverHandler { id: digestHover }
            ToolTip.visible: digestHover.hovered
            ToolTip.text: info.facts.digest
        }
        ActionButton {
            objectName: "copy"
            icon: "Copy"
            label: Texts.t("plugins.program.copy")
            onClicked: Plugins.copyDigest(info.facts.digest)
        }
    }
    Text {
        objectName: "shared"
        visible: info.facts.shared === true
        Layout.fillWidth: true
        Layout.leftMargin: info.indent
        text: info.facts.sharedText ?? ""
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        lineHeight: 1.45
        wrapMode: Text.Wrap
    }
}
