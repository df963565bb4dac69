// The node chip: this device's name, then its total speed, "Idle" or "Paused", and a gauge
// while a speed limit holds. The name shrinks first when the chip is capped.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Rectangle {
    id: chip
    // The view model's overview.
    property var overview: ({})
    // "speed", "idle" or "paused".
    property string shows: "idle"
    // The widest the chip may be; 0 for no cap.
    property real cap: 0
    // Its popover is open.
    property bool open: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    readonly property real natural: row.implicitWidth + 24
    width: cap > 0 ? Math.min(natural, cap) : natural
    height: 30
    radius: height / 2
    clip: true
    color: hovered || open ? Theme.hover : Theme.frost
    border.width: 1
    border.color: Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: Texts.t("node.label")

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 6

        Rectangle {
            objectName: "dot"
            implicitWidth: 7
            implicitHeight: 7
            radius: 3.5
            color: Theme.online
        }
        Text {
            objectName: "name"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.maximumWidth: Math.min(100, Math.ceil(implicitWidth))
            text: chip.overview.nodeName ?? ""
            color: Theme.text
            font.pixelSize: 12
            font.weight: 500
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Rectangle {
            objectName: "separator"
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            implicitWidth: 1
            implicitHeight: 12
            color: Theme.border
        }
        Image {
            objectName: "speed-icon"
            visible: chip.shows === "speed"
            Layout.preferredWidth: 13
            Layout.preferredHeight: 13
            sourceSize.width: 26
            sourceSize.height: 26
            source: Theme.icon("ArrowDown", Theme.brand)
        }
        Image {
            objectName: "pause-icon"
            visible: chip.shows === "paused"
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            sourceSize.width: 24
            sourceSize.height: 24
            source: Theme.icon("Pause", Theme.muted)
        }
        Text {
            objectName: "state"
            text: chip.shows === "speed" ? Texts.speed(chip.overview.speed ?? 0)
                : chip.shows === "paused" ? Texts.t("speed.paused") : Texts.t("speed.idle")
            color: Theme.muted
            font.pixelSize: 12
            font.weight: 500
            wrapMode: Text.NoWrap
        }
        Image {
            objectName: "limit-icon"
            visible: (chip.overview.speedLimit ?? 0) > 0
            Layout.preferredWidth: 13
            Layout.preferredHeight: 13
            sourceSize.width: 26
            sourceSize.height: 26
            source: Theme.icon("Gauge", Theme.brand)
            Accessible.role: Accessible.Graphic
            Accessible.name: (chip.overview.speedLimit ?? 0) > 0
                ? Texts.fill("speed.limit.on", {Limit: Texts.speed(chip.overview.speedLimit)})
                : Texts.t("speed.limit.none")
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: chip.clicked()
    }
}
