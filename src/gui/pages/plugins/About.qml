// The Details tab's first section: the notices (load failure, missing settings, development
// plugin, the preparation line, update), the description and the fact lines.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: about
    // The drawer's plugin (Plugins.detailOf).
    property var plugin: ({})
    readonly property var notices: plugin.notices ?? []
    readonly property var facts: plugin.info ?? []

    objectName: "about"
    spacing: 14

    Repeater {
        model: about.notices.length
        delegate: ColumnLayout {
            id: box
            required property int index
            readonly property var notice: about.notices[index] ?? ({})
            objectName: "notice-" + (notice.key ?? "")
            Layout.fillWidth: true
            spacing: 10
            Notice {
                visible: box.notice.key !== "prepare"
                Layout.fillWidth: true
                icon: box.notice.icon ?? ""
                title: box.notice.title ?? ""
                body: box.notice.body ?? ""
                tone: Theme[box.notice.color ?? "brand"]
            }
            PageButton {
                objectName: "go-settings"
                visible: box.notice.key === "missing"
                text: Texts.t("plugins.settings.missing.go")
                onClicked: Plugins.detailTab = 1
            }
            // The preparation line: its sentence over the bar.
            ColumnLayout {
                objectName: "prepare"
                visible: box.notice.key === "prepare"
                Layout.fillWidth: true
                spacing: 6
                Text {
                    objectName: "prepare-text"
                    Layout.fillWidth: true
                    text: box.notice.title ?? ""
                    textFormat: Text.PlainText
                    color: Theme.brand
                    font.pixelSize: 13
                    font.weight: 600
                    // One line: its height never waits for the width the layout gives.
                    elide: Text.ElideRight
                }
                PreparingBar {
                    Layout.fillWidth: true
                    fraction: about.plugin.prepareFraction ?? -1
                    label: box.notice.title ?? ""
                }
            }
        }
    }
    TextEdit {
        objectName: "description"
        visible: text !== ""
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        text: about.plugin.description ?? ""
        textFormat: TextEdit.PlainText
        color: Theme.text
        font.pixelSize: 13
        wrapMode: TextEdit.Wrap
    }
    ColumnLayout {
        objectName: "facts"
        Layout.fillWidth: true
        spacing: 9
        Repeater {
            model: about.facts.length
            delegate: InfoRow {
                id: fact
                required property int index
                readonly property var line: about.facts[index] ?? ({})
                objectName: "info-" + (line.key ?? "")
                Layout.fillWidth: true
                label: line.label ?? ""
                TextEdit {
                    objectName: "value"
                    width: parent.width
                    readOnly: true
                    selectByMouse: fact.line.selectable === true
                    text: fact.line.value ?? ""
                    textFormat: TextEdit.PlainText
                    color: Theme.text
                    font.pixelSize: fact.line.mono === true ? 11 : 12
                    font.family: fact.line.mono === true ? "monospace" : Qt.application.font.family
                    // At most its lines; the rest is cut off.
                    wrapMode: (fact.line.lines ?? 1) > 1 ? TextEdit.WrapAnywhere : TextEdit.NoWrap
                    clip: true
                    height: Math.min(implicitHeight, (fact.line.lines ?? 1) * Math.ceil(font.pixelSize * 1.45))
                    HoverHandler { id: factHover }
                    ToolTip.visible: factHover.hovered && (fact.line.tip ?? "") !== ""
                    ToolTip.text: fact.line.tip ?? ""
                }
            }
        }
    }
}
