// The market's chip row: All and each category with entries, counted over the whole
// catalog, then the check status at the far end.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

RowLayout {
    id: row
    objectName: "categories"
    spacing: 6
    Accessible.role: Accessible.Grouping
    Accessible.name: Texts.t("plugins.category.label")

    Repeater {
        model: Plugins.chips
        delegate: Chip {
            required property string key
            required property string category
            required property string title
            required property int total
            required property bool chosen
            objectName: key
            Layout.alignment: Qt.AlignVCenter
            label: title
            count: total
            selected: chosen
            onClicked: Plugins.category = category
        }
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "check-status"
        Layout.minimumWidth: 0
        Layout.maximumWidth: Math.ceil(implicitWidth)
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: Plugins.checkStatus
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
