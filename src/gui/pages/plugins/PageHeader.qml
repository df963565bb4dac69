// The Plugins page's header: the title with the summary line, the update check, and on the
// Installed tab the link and file installs.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

RowLayout {
    id: header
    objectName: "plugins-header"
    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.alignment: Qt.AlignBottom
        spacing: 6
        Text {
            objectName: "title"
            text: Texts.t("plugins.title")
            color: Theme.text
            font.pixelSize: 28
            font.bold: true
        }
        Text {
            objectName: "summary"
            Layout.fillWidth: true
            text: TextCatalog.revision >= 0 ? Plugins.summary : ""
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    PageButton {
        objectName: "check-updates"
        Layout.alignment: Qt.AlignBottom
        enabled: !Plugins.checking
        text: Texts.t(Plugins.checking ? "plugins.check.busy" : "plugins.check")
        onClicked: Plugins.checkUpdates()
    }
    PageButton {
        objectName: "install-link"
        Layout.alignment: Qt.AlignBottom
        visible: Plugins.tab === 0
        text: Texts.t("plugins.link")
        onClicked: Plugins.openLink()
    }
    PageButton {
        objectName: "install"
        Layout.alignment: Qt.AlignBottom
        visible: Plugins.tab === 0
        primary: true
        text: Texts.t("plugins.install")
        onClicked: Plugins.chooseFile()
    }
}
