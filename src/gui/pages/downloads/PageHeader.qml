// The page's header: title and summary, the file-type menu and the filter; the metered notice
// while downloads are held; the empty texts when the list shows nothing.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.Pages.Downloads

ColumnLayout {
    id: header
    property bool empty: false
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 20
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.bottomMargin: 24
        spacing: 10

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignBottom
            spacing: 6
            Text {
                objectName: "title"
                text: Texts.t("downloads.title")
                color: Theme.text
                font.pixelSize: 28
                font.bold: true
            }
            Text {
                objectName: "summary"
                Layout.fillWidth: true
                text: DownloadsLogic.summary
                color: Theme.muted
                font.pixelSize: 12
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        KindMenu {
            Layout.alignment: Qt.AlignBottom
        }
        FilterControl {
            Layout.alignment: Qt.AlignBottom
        }
    }
    MeteredNotice {
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.bottomMargin: 16
        visible: ViewModel.meteredHold
    }
    ColumnLayout {
        objectName: "empty"
        Layout.fillWidth: true
        Layout.topMargin: 80
        Layout.bottomMargin: 80
        visible: header.empty
        spacing: 6
        Text {
            objectName: "empty-title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: DownloadsLogic.emptyTitle
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
        }
        Text {
            objectName: "empty-hint"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: text !== ""
            text: DownloadsLogic.emptyHint
            color: Theme.muted
            font.pixelSize: 12
        }
    }
}
