// The Installed tab with nothing installed: what plugins are for, the market and a file.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Rectangle {
    id: empty
    objectName: "plugins-empty"
    implicitHeight: column.implicitHeight + 72
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(420, empty.width - 48)
        spacing: 8
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 52
            Layout.preferredHeight: 52
            radius: 14
            color: Theme.fade(Theme.brand, 0.14)
            Image {
                anchors.centerIn: parent
                width: 26
                height: 26
                sourceSize.width: 52
                sourceSize.height: 52
                source: Theme.icon("Puzzle", Theme.brand)
            }
        }
        Text {
            objectName: "empty-title"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            text: Texts.t("plugins.empty.title")
            color: Theme.text
            font.pixelSize: 15
            font.weight: 600
        }
        Text {
            objectName: "empty-hint"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Texts.t("plugins.empty.hint")
            color: Theme.muted
            font.pixelSize: 12
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            spacing: 8
            PageButton {
                objectName: "browse-market"
                primary: true
                text: Texts.t("plugins.empty.browse")
                onClicked: Plugins.tab = 1
            }
            PageButton {
                objectName: "install-empty"
                text: Texts.t("plugins.install")
                onClicked: Plugins.chooseFile()
            }
        }
    }
}
