// Every shared widget, and a status pill with both bars for each demo task.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: screen
    // The demo tasks: a list model with the roles key, name, kind, status and task.
    property QtObject tasks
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
            Image { source: Theme.logo(); width: 28; height: 28; sourceSize.width: 56; sourceSize.height: 56 }
        }
        Row {
            spacing: 6
            Repeater {
                model: ["official", "reviewed", "community", "ai", "dev", "unsigned"]
                // An array's one role is its element.
                delegate: BadgeTag {
                    required property string modelData
                    objectName: "badge-" + modelData
                    badge: modelData
                }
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
                id: row
                required property string key
                required property string name
                required property string kind
                required property string status
                required property var task

                Layout.fillWidth: true
                spacing: 10
                Image {
                    width: 18
                    height: 18
                    sourceSize.width: 36
                    sourceSize.height: 36
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    source: Theme.icon(Theme.kindIcon(row.kind), Theme.kindColor(row.kind))
                }
                Text {
                    Layout.preferredWidth: 230
                    text: row.name
                    color: Theme.text
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
                StatusPill {
                    objectName: "pill-" + row.key
                    Layout.preferredWidth: 170
                    status: row.status
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Bar {
                        objectName: "bar-" + row.key
                        Layout.fillWidth: true
                        task: row.task
                        thickness: 3
                    }
                    StillBar {
                        objectName: "stillbar-" + row.key
                        Layout.fillWidth: true
                        task: row.task
                        thickness: 6
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
