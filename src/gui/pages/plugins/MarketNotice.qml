// A notice of the market in place of its shelves, with a retry button where asked for.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Rectangle {
    id: notice
    property string text
    property bool retry

    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        Text {
            objectName: "text"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: notice.text
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 13
            lineHeight: 1.45
            wrapMode: Text.Wrap
        }
        PageButton {
            objectName: "official-retry"
            visible: notice.retry
            enabled: !Plugins.checking
            text: Texts.t("plugins.official.retry")
            onClicked: Plugins.checkUpdates()
        }
    }
}
