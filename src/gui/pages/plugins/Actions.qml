// The action bar under the Details tab: update, update from a file, roll back and uninstall,
// or only Unload for a development plugin. Every button waits while an operation on the
// plugin runs.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Rectangle {
    id: bar
    // The drawer's plugin (Plugins.detailOf).
    property var plugin: ({})
    readonly property var actions: plugin.actions ?? ({})
    readonly property string pluginId: plugin.id ?? ""
    readonly property bool busy: actions.busy === true

    objectName: "plugin-actions"
    implicitHeight: flow.implicitHeight + 24
    color: "transparent"

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }
    Flow {
        id: flow
        x: 20
        y: 12
        width: bar.width - 40
        spacing: 8
        // What follows the spacer stands at the right end of the last line.
        readonly property real used: (updateNow.visible ? updateNow.width + 8 : 0)
                                     + (updateFile.visible ? updateFile.width + 8 : 0)
                                     + (rollback.visible ? rollback.width + 8 : 0)
                                     + (unload.visible ? unload.width + 8 : 0)
                                     + (uninstall.visible ? uninstall.width + 8 : 0)

        PageButton {
            id: updateNow
            objectName: "update-now"
            implicitHeight: 32
            visible: bar.actions.updateNow === true
            enabled: !bar.busy
            primary: true
            text: Texts.t("plugins.update.now")
            Accessible.name: bar.actions.updateLabel ?? ""
            onClicked: Plugins.openInstallFrom(bar.pluginId)
        }
        PageButton {
            id: updateFile
            objectName: "update-file"
            implicitHeight: 32
            visible: bar.actions.unload !== true
            enabled: !bar.busy
            text: Texts.t("plugins.update")
            onClicked: Plugins.updateFromFile(bar.pluginId)
        }
        PageButton {
            id: rollback
            objectName: "rollback"
            implicitHeight: 32
            visible: bar.actions.rollback === true
            enabled: !bar.busy
            text: bar.actions.rollbackText ?? ""
            onClicked: Plugins.rollback(bar.pluginId)
        }
        Item {
            objectName: "spacer"
            // A pixel to spare: fractions of a pixel would push the last button to a line of its own.
            width: Math.max(0, Math.floor(flow.width - flow.used) - 1)
            height: 1
            visible: width > 0
        }
        PageButton {
            id: unload
            objectName: "unload"
            implicitHeight: 32
            visible: bar.actions.unload === true
            enabled: !bar.busy
            text: Texts.t("plugins.dev.unload")
            onClicked: Plugins.unload(bar.pluginId)
        }
        Rectangle {
            id: uninstall
            objectName: "uninstall"
            readonly property bool hovered: uninstallMouse.containsMouse
            visible: bar.actions.uninstall === true
            enabled: !bar.busy
            implicitWidth: uninstallText.implicitWidth + 24
            width: implicitWidth
            height: 32
            radius: 8
            color: hovered && enabled ? Theme.fade(Theme.danger, 0.08) : "transparent"
            border.width: 1
            border.color: Theme.fade(Theme.danger, 0.4)
            opacity: enabled ? 1 : 0.55
            Accessible.role: Accessible.Button
            Accessible.name: uninstallText.text
            Text {
                id: uninstallText
                anchors.centerIn: parent
                text: Texts.t("plugins.uninstall")
                textFormat: Text.PlainText
                color: Theme.danger
                font.pixelSize: 12
                font.weight: 500
                wrapMode: Text.NoWrap
            }
            MouseArea {
                id: uninstallMouse
                anchors.fill: parent
                hoverEnabled: true
                enabled: uninstall.enabled
                cursorShape: Qt.PointingHandCursor
                onClicked: Plugins.askUninstall(bar.pluginId)
            }
        }
    }
}
