// The request headers the task sends, by name, with their count; a secret one shows only a
// mask and cannot be selected.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Column {
    id: section
    // DetailLogic's headers.
    property var headers: []

    SectionTitle {
        objectName: "title"
        width: section.width
        title: Texts.t("detail.header.title")
        note: String(section.headers.length)
    }
    Column {
        width: section.width
        spacing: 7
        Repeater {
            model: section.headers
            delegate: RowLayout {
                id: line
                required property var modelData
                objectName: "header-" + modelData.name
                width: section.width
                spacing: 12
                Text {
                    objectName: "name"
                    Layout.preferredWidth: 72
                    Layout.minimumWidth: 72
                    text: line.modelData.name
                    color: Theme.muted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                TextEdit {
                    objectName: "value"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: line.modelData.value
                    readOnly: true
                    selectByMouse: line.modelData.secret !== true
                    color: Theme.text
                    selectionColor: Theme.fade(Theme.brand, 0.35)
                    selectedTextColor: Theme.text
                    font.family: "monospace"
                    font.pixelSize: 11
                    wrapMode: TextEdit.NoWrap
                    clip: true
                }
            }
        }
    }
}
