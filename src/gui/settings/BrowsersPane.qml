// The Browser Extension pane: the built-in browser's identity for plugins, then, with the
// browsers' check, the extension's install, the connection code and the browsers found.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: pane
    property SettingsBridge page

    spacing: 20

    Integrations {
        id: links
        page: pane.page
    }

    SettingsGroup {
        objectName: "group-builtin"
        visible: links.identityShown
        width: pane.width
        title: Texts.t("settings.browsers.builtin")
        note: Texts.t("settings.browsers.identity.note")
        IdentityRow { page: pane.page }
    }

    SettingsGroup {
        objectName: "group-install"
        visible: links.browsersShown
        width: pane.width
        title: Texts.t("settings.browsers.install")
        note: links.extensionDir !== "" ? Texts.fill("settings.browsers.install.dev", {Dir: links.extensionDir}) : ""
        LeadRow {
            title: Texts.t("settings.browsers.install.name")
            hint: Texts.t("settings.browsers.install.hint")
            RowButton {
                key: "install-extension"
                primary: true
                text: Texts.t("settings.browsers.install.button")
                onClicked: links.openExtensionPage()
            }
        }
    }

    SettingsGroup {
        objectName: "group-code"
        visible: links.browsersShown && links.localShown
        width: pane.width
        title: Texts.t("settings.local.code")
        note: Texts.t("settings.browsers.code.note")
        Item {
            width: parent ? parent.width : 0
            implicitHeight: Math.max(44, copy.implicitHeight + 20)
            TextEdit {
                objectName: "code"
                x: 14
                width: Math.max(0, copy.x - 16 - x)
                anchors.verticalCenter: parent.verticalCenter
                text: links.shortCode
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                clip: true
                color: Theme.text
                selectionColor: Theme.fade(Theme.accent, 0.35)
                font.pixelSize: 13
                font.family: "monospace"
            }
            CopyButton {
                id: copy
                key: "copy-code"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                page: pane.page
                text: links.code
                toast: Texts.t("toast.code_copied")
            }
        }
    }

    SettingsGroup {
        id: found
        objectName: "group-hosts"
        readonly property var hostList: links.browsersShown ? links.hosts : []
        visible: links.browsersShown
        width: pane.width
        title: Texts.t("settings.browsers.host")
        note: links.hostNote
        Repeater {
            model: found.hostList
            delegate: LeadRow {
                id: host
                required property var modelData
                required property int index
                objectName: "host-" + index
                title: modelData.name
                hint: modelData.hint
                Text {
                    objectName: "status"
                    text: host.modelData.status
                    textFormat: Text.PlainText
                    color: host.modelData.connected ? Theme.brand : Theme.muted
                    font.pixelSize: 12
                    wrapMode: Text.NoWrap
                }
            }
        }
        SettingsDivider { visible: found.hostList.length > 0 }
        LeadRow {
            objectName: "register-row"
            visible: found.hostList.length > 0
            title: Texts.t("settings.browsers.register")
            hint: Texts.t("settings.browsers.register.hint")
            RowButton {
                key: "register"
                text: Texts.t("settings.browsers.register.button")
                onClicked: links.registerBrowsers()
            }
        }
        Text {
            objectName: "hosts-none"
            visible: found.hostList.length === 0
            width: parent ? parent.width : 0
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12
            text: Texts.t("settings.browsers.none")
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
