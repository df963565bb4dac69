// The plugin's download methods, each with its switch (busy while the node takes the change),
// and a note when the plugin itself is off.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: section
    // The drawer's plugin (Plugins.detailOf).
    property var plugin: ({})
    readonly property var rows: plugin.methods ?? []

    objectName: "methods"
    visible: rows.length > 0
    spacing: 0

    SectionTitle {
        objectName: "methods-title"
        Layout.fillWidth: true
        title: Texts.t("plugins.methods.title")
        note: section.plugin.methodsNote ?? ""
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        Repeater {
            model: section.rows.length
            delegate: RowLayout {
                id: method
                required property int index
                readonly property var row: section.rows[index] ?? ({})
                objectName: "method-" + (row.id ?? "")
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 3
                    Text {
                        objectName: "name"
                        Layout.fillWidth: true
                        text: method.row.name ?? ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        font.weight: 500
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "tags"
                        visible: text !== ""
                        Layout.fillWidth: true
                        text: method.row.tags ?? ""
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                EnableSwitch {
                    objectName: "switch-" + (method.row.id ?? "")
                    checked: method.row.enabled === true
                    enabled: method.row.busy !== true
                    label: method.row.switchLabel ?? ""
                    onToggled: on => Plugins.setMethod(method.row.id ?? "", on)
                }
            }
        }
    }
    Text {
        objectName: "methods-off"
        visible: section.plugin.enabled === false
        Layout.fillWidth: true
        Layout.topMargin: 10
        text: Texts.t("plugins.methods.off")
        color: Theme.muted
        font.pixelSize: 11
        lineHeight: 1.45
        wrapMode: Text.Wrap
    }
}
