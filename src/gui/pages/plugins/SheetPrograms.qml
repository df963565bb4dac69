// The install sheet's programs: the warning, one card per program asked anew with its own
// checkbox, the confirmation and the programs left refused.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Rectangle {
    id: section
    // The sheet's "programs" map (Plugins.installSheet).
    property var programs: ({})
    property bool understood

    objectName: "install-programs"
    implicitHeight: column.implicitHeight + 28
    radius: 12
    color: Theme.fade(Theme.danger, 0.06)
    border.width: 1
    border.color: Theme.fade(Theme.danger, 0.3)

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: section.width - 28
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Image {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                sourceSize.width: 32
                sourceSize.height: 32
                source: Theme.icon("Warning", Theme.danger)
            }
            Text {
                Layout.fillWidth: true
                text: Texts.t("plugins.exec.title")
                textFormat: Text.PlainText
                color: Theme.danger
                font.pixelSize: 13
                font.weight: 600
                wrapMode: Text.Wrap
            }
        }
        Text {
            Layout.fillWidth: true
            text: Texts.t("plugins.exec.warning")
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "exec-ai"
            visible: section.programs.ai === true
            Layout.fillWidth: true
            text: Texts.t("plugins.exec.ai")
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
            font.weight: 600
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Repeater {
            model: section.programs.list ?? []
            Rectangle {
                id: card
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                implicitHeight: cardColumn.implicitHeight + 20
                radius: 8
                color: Theme.fade(Theme.surface, 0.7)
                border.width: 1
                border.color: Theme.border
                ColumnLayout {
                    id: cardColumn
                    x: 12
                    y: 10
                    width: card.width - 24
                    spacing: 4
                    SheetCheck {
                        Layout.fillWidth: true
                        key: card.modelData.allowKey
                        text: card.modelData.label
                        checked: card.modelData.allow
                        size: 13
                        weight: 600
                        onToggled: on => Plugins.setSheetChoice("allow", card.modelData.index, on)
                    }
                    ProgramInfo {
                        Layout.fillWidth: true
                        program: card.modelData.program
                        indent: 26
                    }
                }
            }
        }
        SheetCheck {
            Layout.fillWidth: true
            key: "understood"
            text: Texts.t("plugins.exec.understood")
            checked: section.understood
            onToggled: on => Plugins.setSheetChoice("understood", 0, on)
        }
        Text {
            objectName: "refused"
            visible: text !== ""
            Layout.fillWidth: true
            text: section.programs.refused ?? ""
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            lineHeight: 1.45
            wrapMode: Text.Wrap
        }
    }
}
