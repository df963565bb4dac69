// A torrent's files: the title with how many are chosen, "All files", a row per file for the
// first 200 with its tick and size, and how many more are not listed.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Column {
    id: list
    // DetailLogic's files map.
    property var files: ({})
    signal selectAll(bool on)
    signal select(int index, bool on)

    spacing: 0

    SectionTitle {
        objectName: "title"
        width: list.width
        title: Texts.t("detail.files.title")
        note: list.files.note || ""
    }
    Column {
        width: list.width
        spacing: 6
        FileCheck {
            objectName: "all"
            width: list.width
            text: Texts.t("detail.files.all")
            checked: list.files.all === true
            onToggled: (on) => list.selectAll(on)
        }
        Repeater {
            model: list.files.rows || []
            delegate: RowLayout {
                id: file
                required property var modelData
                objectName: modelData.key
                width: list.width
                spacing: 8
                FileCheck {
                    objectName: "check"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: file.modelData.path
                    checked: file.modelData.selected === true
                    onToggled: (on) => list.select(file.modelData.index, on)
                }
                Text {
                    objectName: "size"
                    text: file.modelData.size
                    color: Theme.muted
                    font.pixelSize: 12
                    wrapMode: Text.NoWrap
                }
            }
        }
        Text {
            objectName: "more"
            width: list.width
            visible: text !== ""
            text: list.files.more || ""
            color: Theme.muted
            font.pixelSize: 11
        }
    }
}
