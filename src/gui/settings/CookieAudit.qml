// The recent uses of cookies: the plugin menu and the site field, then the newest passing
// records (the age with the local time as its tooltip), and the line for the older ones.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

SettingsGroup {
    id: audit
    property SitesView view
    readonly property var records: view ? view.uses : []

    objectName: "group-audit"
    title: Texts.t("settings.audit")
    note: Texts.t("settings.audit.note")

    Item {
        objectName: "audit-filters"
        width: parent ? parent.width : 0
        implicitHeight: 20 + Math.max(plugin.implicitHeight, field.implicitHeight)

        Rectangle {
            id: plugin
            objectName: "audit-plugin"
            readonly property bool hovered: mouse.containsMouse
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: content.implicitWidth + 20
            implicitHeight: 28
            radius: 8
            color: hovered ? Theme.fade(Theme.text, 0.1) : Theme.fade(Theme.text, 0.06)
            Accessible.role: Accessible.Button
            Accessible.name: Texts.t("settings.audit.plugin")

            RowLayout {
                id: content
                anchors.centerIn: parent
                spacing: 5
                Text {
                    objectName: "label"
                    text: audit.view ? audit.view.pluginName : ""
                    textFormat: Text.PlainText
                    color: Theme.text
                    // Whole pixels only: 12.5 rounds up.
                    font.pixelSize: 13
                    font.weight: 500
                    wrapMode: Text.NoWrap
                }
                Image {
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    sourceSize.width: 24
                    sourceSize.height: 24
                    source: Theme.icon("ChevronDown", Theme.text)
                }
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: menu.popup(plugin, 0, plugin.height + 4)
            }
            MenuPanel {
                id: menu
                objectName: "audit-plugin-menu"
                Repeater {
                    model: audit.view ? audit.view.pluginChoices : []
                    delegate: MenuEntry {
                        required property var modelData
                        required property int index
                        objectName: "audit-plugin-" + index
                        text: modelData.label
                        checkable: true
                        checked: modelData.checked
                        onTriggered: audit.view.setPlugin(modelData.value)
                    }
                }
            }
        }
        LineField {
            id: field
            key: "audit-domain"
            anchors.left: plugin.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: audit.view ? audit.view.domain : ""
            placeholder: Texts.t("settings.audit.domain.placeholder")
            label: Texts.t("settings.audit.domain")
            onTyped: (text) => audit.view.setDomain(text)
        }
    }

    SettingsDivider { visible: audit.records.length === 0 }
    Text {
        objectName: "audit-empty"
        visible: audit.records.length === 0
        width: parent ? parent.width : 0
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 12
        text: audit.view ? audit.view.usesEmpty : ""
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    Repeater {
        model: audit.records
        delegate: Column {
            id: use
            required property var modelData
            required property int index
            width: parent ? parent.width : 0

            SettingsDivider {}
            Item {
                objectName: "use-" + use.index
                width: parent.width
                implicitHeight: Math.max(44, 16 + Math.max(texts.implicitHeight, age.implicitHeight))

                Column {
                    id: texts
                    x: 14
                    width: Math.max(0, age.x - 12 - x)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    TextEdit {
                        objectName: "domain"
                        width: parent.width
                        text: use.modelData.domain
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
                        objectName: "line"
                        width: parent.width
                        text: use.modelData.line
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Text {
                    id: age
                    objectName: "age"
                    readonly property string tip: use.modelData.tip
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    text: use.modelData.ago
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 11
                    wrapMode: Text.NoWrap
                    ToolTip.visible: ageMouse.containsMouse
                    ToolTip.text: tip
                    MouseArea {
                        id: ageMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }
                }
            }
        }
    }

    SettingsDivider { visible: audit.view !== null && audit.view.usesMore !== "" }
    Text {
        objectName: "audit-more"
        visible: text !== ""
        width: parent ? parent.width : 0
        leftPadding: 14
        rightPadding: 14
        topPadding: 10
        bottomPadding: 10
        text: audit.view ? audit.view.usesMore : ""
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
}
