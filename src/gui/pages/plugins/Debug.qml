// The collapsible Debug section: the plugin's recent resolves as trace cards. Shown for a
// development plugin and, while plugin debugging is on, for every plugin; while expanded it
// asks for the traces on every change and once a second.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: section
    property string pluginId
    // The plugin is a development one, or debugging is on.
    property bool shown
    readonly property bool expanded: Plugins.debugOpen
    readonly property var list: Plugins.traces(Plugins.revision, pluginId)
    readonly property var cards: list.cards ?? []

    objectName: "debug"
    visible: shown
    spacing: 8

    function load() {
        if (section.visible && section.expanded && section.pluginId !== "") Plugins.loadDebug(section.pluginId)
    }
    onVisibleChanged: load()
    onExpandedChanged: load()
    onPluginIdChanged: load()
    Connections {
        target: Plugins
        function onRevisionChanged() { section.load() }
    }
    Timer {
        interval: 1000
        repeat: true
        running: section.visible && section.expanded
        onTriggered: section.load()
    }

    Rectangle {
        objectName: "debug-toggle"
        Layout.fillWidth: true
        implicitHeight: 28
        radius: 6
        color: toggleMouse.containsMouse ? Theme.hover : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: Texts.t("plugins.debug.title")
        RowLayout {
            anchors.fill: parent
            spacing: 6
            Image {
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                sourceSize.width: 28
                sourceSize.height: 28
                source: Theme.icon(section.expanded ? "ChevronDown" : "ChevronRight", Theme.muted)
            }
            Text {
                objectName: "title"
                text: Texts.t("plugins.debug.title")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 12
                font.weight: 600
                wrapMode: Text.NoWrap
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "count"
                visible: section.expanded
                Layout.rightMargin: 4
                text: String(section.list.count ?? 0)
                color: Theme.muted
                font.pixelSize: 11
                wrapMode: Text.NoWrap
            }
        }
        MouseArea {
            id: toggleMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: Plugins.debugOpen = !Plugins.debugOpen
        }
    }
    Text {
        objectName: "debug-hint"
        visible: section.expanded && section.cards.length > 0
        Layout.fillWidth: true
        text: Texts.t("plugins.debug.hint")
        color: Theme.muted
        font.pixelSize: 11
        lineHeight: 1.45
        wrapMode: Text.Wrap
    }
    Repeater {
        model: section.expanded ? section.cards.length : 0
        delegate: Trace {
            required property int index
            Layout.fillWidth: true
            card: section.cards[index] ?? ({})
        }
    }
    Text {
        objectName: "debug-empty"
        visible: section.expanded && section.cards.length === 0
        Layout.fillWidth: true
        text: Texts.t("plugins.debug.empty")
        color: Theme.muted
        font.pixelSize: 12
        lineHeight: 1.45
        wrapMode: Text.Wrap
    }
}
