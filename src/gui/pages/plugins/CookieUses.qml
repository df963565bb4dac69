// A plugin's Recent Uses of Cookies: its latest audited cookie hand-outs, loaded while the
// section shows and again every 5 seconds. Drawn only for a plugin that declares a cookie
// domain.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: section
    property string pluginId
    readonly property bool declares: Plugins.declaresCookies(Plugins.revision, pluginId)
    readonly property var uses: Plugins.cookieUses(Plugins.revision, pluginId)
    readonly property var rows: uses.rows ?? []

    objectName: "cookieUses"
    visible: declares
    spacing: 0

    function load() {
        if (section.visible && section.pluginId !== "") Plugins.loadCookieUses(section.pluginId)
    }
    onVisibleChanged: load()
    onPluginIdChanged: load()
    Component.onCompleted: load()
    Connections {
        target: Plugins
        function onRevisionChanged() { section.load() }
    }
    Timer {
        interval: 5000
        repeat: true
        running: section.visible
        onTriggered: section.load()
    }

    SectionTitle {
        Layout.fillWidth: true
        title: Texts.t("plugins.cookies.uses.title")
    }
    Text {
        objectName: "uses-none"
        visible: section.rows.length === 0
        Layout.fillWidth: true
        text: Texts.t("plugins.cookies.uses.none")
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    ColumnLayout {
        visible: section.rows.length > 0
        Layout.fillWidth: true
        spacing: 9
        Repeater {
            model: section.rows.length
            delegate: RowLayout {
                id: use
                required property int index
                readonly property var row: section.rows[index] ?? ({})
                objectName: "cookie-use-" + index
                Layout.fillWidth: true
                spacing: 10
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.alignment: Qt.AlignTop
                    spacing: 2
                    Text {
                        objectName: "domain"
                        Layout.fillWidth: true
                        text: use.row.domain ?? ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 12
                        font.weight: 500
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "purpose"
                        Layout.fillWidth: true
                        text: use.row.purpose ?? ""
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                Text {
                    objectName: "ago"
                    readonly property string tip: use.row.tip ?? ""
                    Layout.alignment: Qt.AlignTop
                    text: use.row.ago ?? ""
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 11
                    wrapMode: Text.NoWrap
                    HoverHandler { id: agoHover }
                    ToolTip.visible: agoHover.hovered && tip !== ""
                    ToolTip.text: tip
                }
            }
        }
        Text {
            objectName: "uses-more"
            visible: (section.uses.more ?? 0) > 0
            Layout.fillWidth: true
            text: section.uses.moreText ?? ""
            color: Theme.muted
            font.pixelSize: 11
        }
        Text {
            objectName: "uses-hint"
            Layout.fillWidth: true
            text: Texts.t("plugins.cookies.uses.hint")
            color: Theme.muted
            font.pixelSize: 11
            lineHeight: 1.45
            wrapMode: Text.Wrap
        }
    }
}
