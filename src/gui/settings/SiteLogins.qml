// One identity's sign-ins: the summary with Clear All, its sites with a clear button each
// (the first six until unfolded), the fold button, or the line for no site.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

SettingsGroup {
    id: group
    required property var modelData
    property SitesView view

    objectName: "logins-" + modelData.id
    title: modelData.title

    LeadRow {
        objectName: "summary"
        title: group.modelData.summary
        RowButton {
            key: "clear-all-" + group.modelData.id
            text: Texts.t("settings.sites.clear_all")
            Accessible.name: Texts.fill("settings.sites.clear_all.label", {Profile: group.modelData.label})
            onClicked: group.view.askClear(group.modelData.id, "")
        }
    }
    Repeater {
        model: group.modelData.sites
        delegate: Column {
            id: site
            required property var modelData
            width: parent ? parent.width : 0
            SettingsDivider {}
            LeadRow {
                objectName: "site-" + site.modelData.domain
                title: site.modelData.domain
                hint: site.modelData.hint
                RowButton {
                    key: "clear-" + group.modelData.id + "-" + site.modelData.domain
                    text: Texts.t("settings.sites.clear")
                    Accessible.name: Texts.fill("settings.sites.clear.label",
                                                {Domain: site.modelData.domain, Profile: group.modelData.label})
                    onClicked: group.view.askClear(group.modelData.id, site.modelData.domain)
                }
            }
        }
    }
    SettingsDivider { visible: group.modelData.folds }
    Item {
        visible: group.modelData.folds
        width: parent ? parent.width : 0
        implicitHeight: more.implicitHeight + 12
        RowButton {
            id: more
            key: "sites-more-" + group.modelData.id
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            text: group.modelData.more
            onClicked: group.view.flipAll(group.modelData.id)
        }
    }
    SettingsDivider { visible: group.modelData.none }
    Text {
        objectName: "sites-none"
        visible: group.modelData.none
        width: parent ? parent.width : 0
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 12
        text: Texts.t("settings.sites.none")
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
