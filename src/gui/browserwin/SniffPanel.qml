// The resource panel beside the page: the header with the found count, the filter, the hint
// to download the page itself, the resources by kind with their ticks, and the footer that
// ticks and downloads them; or the empty state.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Rectangle {
    id: panel
    objectName: "sniff"
    property BrowserWindowLogic window

    implicitWidth: 320
    color: Theme.frost

    ResourcePanelLogic {
        id: logic
        window: panel.window
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.rightMargin: 12
            Layout.bottomMargin: 6
            Layout.leftMargin: 12
            spacing: 8
            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: Texts.t("browser.panel.title")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                font.weight: 600
            }
            Text {
                objectName: "found"
                text: logic.found > 0 ? Texts.fill("browser.panel.count", {Count: logic.found}) : ""
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 11
            }
        }

        Rectangle {
            objectName: "filter-box"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            Layout.rightMargin: 12
            Layout.bottomMargin: 6
            Layout.leftMargin: 12
            radius: 8
            color: Theme.surface
            border.width: 1
            border.color: filter.activeFocus ? Theme.focus : Theme.border
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 6
                Image {
                    Layout.preferredWidth: 13
                    Layout.preferredHeight: 13
                    sourceSize.width: 26
                    sourceSize.height: 26
                    source: Theme.icon("Search", Theme.muted)
                }
                TextInput {
                    id: filter
                    objectName: "filter"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    verticalAlignment: TextInput.AlignVCenter
                    text: logic.filter
                    color: Theme.text
                    selectionColor: Theme.fade(Theme.accent, 0.35)
                    selectByMouse: true
                    clip: true
                    font.pixelSize: 12
                    Accessible.role: Accessible.EditableText
                    Accessible.name: Texts.t("browser.filter")
                    onTextEdited: logic.filter = text
                    Text {
                        anchors.fill: parent
                        visible: filter.text === ""
                        verticalAlignment: Text.AlignVCenter
                        text: Texts.t("browser.filter.placeholder")
                        textFormat: Text.PlainText
                        color: Theme.fade(Theme.muted, 0.8)
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    objectName: "filter-clear"
                    visible: logic.filter !== ""
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    radius: 9
                    color: clearMouse.containsMouse ? Theme.fade(Theme.text, 0.08) : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: Texts.t("search.clear")
                    Accessible.onPressAction: logic.filter = ""
                    Image {
                        anchors.centerIn: parent
                        width: 10
                        height: 10
                        sourceSize.width: 20
                        sourceSize.height: 20
                        source: Theme.icon("Cross", Theme.muted)
                    }
                    MouseArea {
                        id: clearMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: logic.filter = ""
                    }
                }
            }
        }

        Rectangle {
            objectName: "hint"
            visible: logic.hint
            Layout.fillWidth: true
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            Layout.leftMargin: 12
            implicitHeight: hint.implicitHeight + 16
            radius: 8
            color: Theme.fade(Theme.accent, 0.1)
            ColumnLayout {
                id: hint
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 6
                Text {
                    objectName: "hint-text"
                    Layout.fillWidth: true
                    text: Texts.t("browser.hint.page")
                    textFormat: Text.PlainText
                    color: Theme.text
                    // 11.5 pixels.
                    font.pointSize: 8.625
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                }
                PanelButton {
                    objectName: "page"
                    text: Texts.t("browser.hint.page.button")
                    onClicked: logic.sendPage()
                }
            }
        }

        ListView {
            id: list
            objectName: "resources"
            visible: logic.listed
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: logic.rows
            delegate: Item {
                id: entry
                required property int index
                required property bool title
                required property string kind
                required property int count
                required property string url
                required property string name
                required property string note
                required property bool weak
                required property bool checked
                objectName: "row" + index
                width: ListView.view.width
                implicitHeight: title ? heading.implicitHeight : resource.implicitHeight
                height: implicitHeight

                GroupTitle {
                    id: heading
                    visible: entry.title
                    anchors.fill: parent
                    kind: entry.kind
                    count: entry.count
                }
                ResourceRow {
                    id: resource
                    visible: !entry.title
                    enabled: !entry.title
                    anchors.fill: parent
                    name: entry.name
                    note: entry.note
                    weak: entry.weak
                    checked: entry.checked
                    onTicked: on => logic.tick(entry.url, on)
                    onDownload: logic.download(entry.url)
                    onCopy: logic.copy(entry.url)
                }
            }
        }

        ColumnLayout {
            objectName: "footer"
            visible: logic.listed
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.border
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    PanelButton {
                        objectName: "all"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: Texts.t("browser.select_all")
                        onClicked: logic.selectAll()
                    }
                    PanelButton {
                        objectName: "none"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: Texts.t("browser.select_none")
                        disabled: logic.chosen === 0
                        onClicked: logic.selectNone()
                    }
                }
                PanelButton {
                    objectName: "download"
                    Layout.fillWidth: true
                    primary: true
                    disabled: logic.chosen === 0
                    text: Texts.fill("browser.download_selected", {Count: logic.chosen})
                    onClicked: logic.downloadSelected()
                }
            }
        }

        ColumnLayout {
            objectName: "empty"
            visible: !logic.listed
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 24
            Layout.bottomMargin: 24
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 8
            Item { Layout.fillHeight: true }
            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 26
                Layout.preferredHeight: 26
                sourceSize.width: 52
                sourceSize.height: 52
                source: Theme.icon("ArrowDown", Theme.muted)
            }
            Text {
                objectName: "empty-title"
                Layout.fillWidth: true
                text: logic.emptyTitle
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                font.weight: 600
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                objectName: "empty-body"
                Layout.fillWidth: true
                Layout.preferredHeight: text === "" ? 0 : implicitHeight
                text: logic.emptyBody
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 12
                lineHeight: 1.5
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item { Layout.fillHeight: true }
        }
    }
}
