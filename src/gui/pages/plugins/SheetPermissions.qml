// The install sheet's permissions: only those asked anew, one checkbox each; an update tags
// each "New" and says that the others stay as they were.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: section
    // The sheet's "perms" map (Plugins.installSheet).
    property var perms: ({})

    objectName: "install-permissions"
    spacing: 10

    component Group: ColumnLayout {
        id: group
        property string title
        property string kind
        property var entries: []
        visible: entries.length > 0
        Layout.fillWidth: true
        spacing: 6
        Text {
            text: group.title
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
        }
        Repeater {
            model: group.entries
            SheetCheck {
                required property var modelData
                Layout.fillWidth: true
                key: modelData.key
                text: modelData.label
                checked: modelData.on
                isNew: section.perms.newTag === true
                onToggled: on => Plugins.setSheetChoice(group.kind, modelData.index, on)
            }
        }
    }

    Text {
        objectName: "perm-heading"
        text: section.perms.heading ?? ""
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 12
        font.weight: 600
    }
    Text {
        objectName: "perm-none"
        visible: text !== ""
        Layout.fillWidth: true
        text: section.perms.none ?? ""
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    Group {
        objectName: "perm-network"
        title: Texts.t("plugins.perm.network")
        kind: "host"
        entries: section.perms.hosts ?? []
    }
    Group {
        objectName: "perm-cookies"
        title: Texts.t("plugins.perm.cookies")
        kind: "cookie"
        entries: section.perms.cookies ?? []
    }
    ColumnLayout {
        objectName: "perm-browser"
        visible: section.perms.browser !== undefined
        Layout.fillWidth: true
        spacing: 6
        Text {
            text: Texts.t("plugins.perm.browser")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
        }
        SheetCheck {
            Layout.fillWidth: true
            key: "browser"
            text: Texts.t("plugins.perm.browser.use")
            checked: section.perms.browser?.on === true
            isNew: section.perms.newTag === true
            onToggled: on => Plugins.setSheetChoice("browser", 0, on)
        }
    }
    ColumnLayout {
        objectName: "perm-address"
        visible: section.perms.address !== undefined
        Layout.fillWidth: true
        spacing: 6
        Text {
            text: Texts.t("plugins.perm.address")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
        }
        SheetCheck {
            Layout.fillWidth: true
            key: "address"
            text: Texts.t("plugins.perm.address.use")
            checked: section.perms.address?.on === true
            isNew: section.perms.newTag === true
            onToggled: on => Plugins.setSheetChoice("address", 0, on)
        }
        Text {
            Layout.fillWidth: true
            text: Texts.t("plugins.perm.address.hint")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            lineHeight: 1.45
            wrapMode: Text.Wrap
        }
    }
    Text {
        objectName: "perm-kept"
        visible: section.perms.keptNote === true
        Layout.fillWidth: true
        text: Texts.t("plugins.install.permissions.kept")
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        lineHeight: 1.45
        wrapMode: Text.Wrap
    }
}
