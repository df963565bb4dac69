// The Sites & Authorizations pane: with the built-in browser, its sign-ins per identity;
// then the plugins' cookie authorizations, the recent uses of cookies, and the clear sheet.
// A toast a clear left shows once.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: pane
    property SettingsBridge page

    spacing: 20

    SitesView {
        id: sites
        page: pane.page
    }

    function showToast() {
        const text = sites.takeToast()
        if (text !== "")
            Toasts.show(text)
    }
    Connections {
        target: pane.page
        function onRevisionChanged() { pane.showToast() }
    }
    Component.onCompleted: showToast()

    SettingsGroup {
        objectName: "group-logins"
        visible: sites.loginsShown
        width: pane.width
        title: Texts.t("settings.sites.logins")
        note: Texts.t("settings.sites.logins.note")
        IdentityRow { page: pane.page }
    }

    Repeater {
        model: sites.loginsShown ? sites.logins : []
        delegate: SiteLogins {
            width: pane.width
            view: sites
        }
    }

    Column {
        width: pane.width
        spacing: 6

        Text {
            objectName: "grants-error"
            visible: text !== ""
            width: parent.width
            text: sites.grantsError
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }

        SettingsGroup {
            id: grants
            objectName: "group-grants"
            readonly property var grantRows: sites.grants
            width: parent.width
            title: Texts.t("settings.grants")
            note: Texts.t("settings.grants.note")

            Text {
                objectName: "grants-none"
                visible: grants.grantRows.length === 0
                width: parent ? parent.width : 0
                leftPadding: 14
                rightPadding: 14
                topPadding: 12
                bottomPadding: 12
                text: Texts.t("settings.grants.none")
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Repeater {
                model: grants.grantRows
                delegate: Column {
                    id: grant
                    required property var modelData
                    required property int index
                    width: parent ? parent.width : 0

                    SettingsDivider { visible: grant.index > 0 }
                    Item {
                        objectName: grant.modelData.key
                        width: parent.width
                        implicitHeight: Math.max(44, 16 + Math.max(texts.implicitHeight, button.implicitHeight))

                        Column {
                            id: texts
                            x: 14
                            width: Math.max(0, tag.x - 12 - x)
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            TextEdit {
                                objectName: "domain"
                                width: parent.width
                                text: grant.modelData.domain
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.NoWrap
                                clip: true
                                color: Theme.text
                                selectionColor: Theme.fade(Theme.accent, 0.35)
                                font.pixelSize: 13
                            }
                            Text {
                                objectName: "name"
                                width: parent.width
                                text: grant.modelData.name
                                textFormat: Text.PlainText
                                color: Theme.muted
                                font.pixelSize: 11
                                elide: Text.ElideRight
                            }
                        }
                        Tag {
                            id: tag
                            objectName: "tag"
                            anchors.right: button.left
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: grant.modelData.tag
                            textColor: grant.modelData.revoked ? Theme.muted : Theme.success
                            background: grant.modelData.revoked ? Theme.fade(Theme.text, 0.08)
                                                                : Theme.fade(Theme.success, 0.12)
                        }
                        RowButton {
                            id: button
                            key: grant.modelData.buttonKey
                            anchors.right: parent.right
                            anchors.rightMargin: 14
                            anchors.verticalCenter: parent.verticalCenter
                            text: grant.modelData.button
                            Accessible.name: grant.modelData.buttonLabel
                            onClicked: sites.changeGrant(grant.index, grant.modelData.revoked)
                        }
                    }
                }
            }
        }
    }

    CookieAudit {
        width: pane.width
        view: sites
    }

    SiteSheet { view: sites }
}
