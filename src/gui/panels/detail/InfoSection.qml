// The facts about the task: one labelled row each. Values can be selected, except the link,
// which shows with its secrets hidden and has a button that copies the whole link.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Column {
    id: section
    // DetailLogic's info rows.
    property var rows: []
    // The labels' column: 72, or the widest label up to 120.
    readonly property real labelWidth: {
        let widest = 72
        for (const r of rows) widest = Math.max(widest, Math.ceil(metrics.advanceWidth(r.label)))
        return Math.min(widest, 120)
    }
    signal copyLink()

    FontMetrics {
        id: metrics
        font.pixelSize: 12
    }

    SectionTitle {
        objectName: "title"
        width: section.width
        title: Texts.t("detail.info.title")
    }
    Column {
        width: section.width
        spacing: 9
        Repeater {
            model: section.rows
            delegate: RowLayout {
                id: row
                required property var modelData
                readonly property bool link: modelData.link === true
                readonly property bool signature: modelData.key === "signature"
                objectName: "info-" + modelData.key
                width: section.width
                spacing: 12
                HoverHandler { id: hover }
                // The signature's reason, or the whole value of a row too long for it.
                readonly property string tip: modelData.tooltip !== "" ? modelData.tooltip
                    : (!link && value.implicitWidth > value.width + 0.5 ? modelData.value : "")
                ToolTip.visible: hover.hovered && tip !== ""
                ToolTip.delay: 500
                ToolTip.text: tip

                Text {
                    objectName: "label"
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: section.labelWidth
                    Layout.minimumWidth: section.labelWidth
                    text: row.modelData.label
                    color: Theme.muted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "link"
                    visible: row.link
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: row.link ? row.modelData.value : ""
                    color: Theme.text
                    font.pixelSize: 12
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                ActionButton {
                    objectName: "copy"
                    visible: row.link
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: -6
                    icon: "Copy"
                    label: Texts.t("action.copy_full_link")
                    onClicked: section.copyLink()
                }
                TextEdit {
                    id: value
                    objectName: "value"
                    visible: !row.link
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: row.link ? "" : row.modelData.value
                    readOnly: true
                    selectByMouse: true
                    color: Theme[row.modelData.tone] ?? Theme.text
                    selectionColor: Theme.fade(Theme.brand, 0.35)
                    selectedTextColor: Theme.text
                    font.pixelSize: 12
                    wrapMode: row.signature ? TextEdit.Wrap : TextEdit.NoWrap
                    clip: true
                    // The signature wraps to two lines at most.
                    Layout.maximumHeight: row.signature ? 2 * Math.ceil(metrics.lineSpacing) : implicitHeight
                }
            }
        }
    }
}
