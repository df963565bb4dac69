// The row that picks the built-in browser's identity whose cookies plugins receive: a menu
// button with the current identity and a menu of check items, one per identity.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

LeadRow {
    id: row
    property SettingsBridge page

    title: Texts.t("settings.browsers.identity")
    hint: Texts.t("settings.browsers.identity.hint")

    Integrations {
        id: links
        page: row.page
    }

    Rectangle {
        id: button
        objectName: "plugin-identity"
        readonly property bool hovered: mouse.containsMouse

        implicitWidth: content.implicitWidth + 20
        implicitHeight: 28
        radius: 8
        color: hovered ? Theme.fade(Theme.text, 0.06) : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: Texts.t("settings.browsers.identity")

        RowLayout {
            id: content
            anchors.centerIn: parent
            spacing: 5
            Text {
                objectName: "label"
                text: links.identityLabel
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
            onClicked: menu.popup(button, 0, button.height + 4)
        }

        MenuPanel {
            id: menu
            objectName: "plugin-identity-menu"
            Repeater {
                model: links.identities
                delegate: MenuEntry {
                    required property var modelData
                    required property int index
                    objectName: "plugin-identity-" + index
                    text: modelData.label
                    checkable: true
                    checked: modelData.checked
                    onTriggered: links.setIdentity(modelData.id)
                }
            }
        }
    }
}
