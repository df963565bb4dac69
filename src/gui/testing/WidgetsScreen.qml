// Every shared widget, and a status pill with both bars for each demo task.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: screen
    property var tasks: []
    color: Theme.frost

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        SectionTitle {
            Layout.fillWidth: true
            title: "Shared widgets"
            note: Theme.dark ? "dark" : "light"
        }
        Row {
            spacing: 6
            ActionButton { objectName: "button-search"; icon: "Search"; label: "Search" }
            ActionButton { objectName: "button-add"; icon: "Plus"; label: "Add"; active: true }
            ActionButton { objectName: "button-pause"; icon: "Pause"; label: "Pause" }
            ActionButton { objectName: "button-more"; icon: "Dots"; label: "More" }
            Image { source: Theme.logo(); width: 28; height: 28; sourceSize: Qt.size(56, 56) }
        }
        Row {
            spacing: 6
            Repeater {
                model: ["official", "reviewed", "community", "ai", "dev", "unsigned"]
                delegate: BadgeTag { objectName: "badge-" + modelData; badge: modelData }
            }
            Tag { text: "HTTP/2"; textColor: Theme.muted; background: Theme.fade(Theme.text, 0.06) }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Figure { label: "Speed"; value: "31.0 MB/s" }
            Figure { label: "Active"; value: "3" }
            Figure { label: "Free space"; value: "412 GB" }
        }
        Row {
            spacing: 14
            Legend { label: "Download"; color: Theme.brand }
            Legend { label: "Upload"; color: Theme.kindColor("video") }
        }
        Repeater {
            model: screen.tasks
            delegate: RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Image {
                    width: 18
                    height: 18
                    sourceSize: Qt.size(36, 36)
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    source: Theme.icon(Theme.kindIcon(modelData.kind), Theme.kindColor(modelData.kind))
                }
                Text {
                    Layout.preferredWidth: 230
                    text: modelData.name
                    color: Theme.text
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
                StatusPill {
                    objectName: "pill-" + modelData.id
                    Layout.preferredWidth: 170
                    status: modelData.status
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Bar {
                        objectName: "bar-" + modelData.id
                        Layout.fillWidth: true
                        task: modelData
                        thickness: 3
                    }
                    StillBar {
                        objectName: "stillbar-" + modelData.id
                        Layout.fillWidth: true
                        task: modelData
                        thickness: 6
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
