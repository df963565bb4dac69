// The title row of a group of the resource panel: the kind's name and the group's size.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Item {
    id: title
    property string kind
    property int count: 0

    implicitHeight: 28
    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 8
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 6
        Text {
            objectName: "kind"
            text: Texts.t("browser.kind." + title.kind)
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            font.weight: 600
        }
        Text {
            objectName: "count"
            Layout.fillWidth: true
            text: String(title.count)
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
        }
    }
}
