pragma ComponentBehavior: Bound
// The clipboard offer at the bottom of the main window: a strip 24 above the window's bottom
// edge that lets the pointer through, and while the view model holds an offer the banner in
// its middle: the sentence, "Add" and "Ignore". Resting the pointer on it keeps the offer.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Clip

Item {
    id: place
    objectName: "clip-place"
    // What the banner last said: it keeps its words while it leaves.
    property string said: ""

    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    height: banner.implicitHeight

    Binding {
        target: place
        property: "said"
        value: ClipLogic.sentence
        when: ClipLogic.shown
        restoreMode: Binding.RestoreNone
    }

    // The shadow: 8 below the banner, softened over 28 by layers that grow and fade.
    Repeater {
        model: 7
        delegate: Rectangle {
            required property int index
            x: banner.x - index * 2
            y: banner.y + 8 - index * 2
            width: banner.width + index * 4
            height: banner.height + index * 4
            radius: 12 + index * 2
            color: Qt.rgba(0, 0, 0, 56 / 255 / 7)
            visible: banner.visible
            opacity: banner.opacity
        }
    }
    Rectangle {
        id: banner
        objectName: "clip"
        readonly property bool on: ClipLogic.shown
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(560, place.width - 24, row.implicitWidth + 22)
        implicitHeight: row.implicitHeight + 16
        height: implicitHeight
        radius: 12
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        visible: on || leaving.running
        opacity: on ? 1 : 0
        y: on ? 0 : 24
        Accessible.role: Accessible.AlertMessage
        Accessible.name: place.said

        Behavior on opacity {
            NumberAnimation {
                id: leaving
                duration: 260
            }
        }
        Behavior on y {
            NumberAnimation {
                duration: 260
            }
        }

        // The banner takes the clicks and the hover that land on it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
        HoverHandler {
            id: hover
            onHoveredChanged: ClipLogic.hover(hovered)
        }
        // Every offer shown hears where the pointer is, also one that replaced the last.
        Connections {
            target: ClipLogic
            function onChanged() {
                if (ClipLogic.shown)
                    ClipLogic.hover(hover.hovered)
            }
        }

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.topMargin: 8
            anchors.rightMargin: 8
            anchors.bottomMargin: 8
            anchors.leftMargin: 14
            spacing: 10

            Image {
                objectName: "clip-icon"
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Layout.minimumWidth: 16
                sourceSize.width: 32
                sourceSize.height: 32
                source: Theme.icon("Link", Theme.brand)
            }
            Text {
                objectName: "clip-text"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: place.said
                color: Theme.text
                font.pixelSize: 12
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
            }
            ClipButton {
                objectName: "clip-add"
                primary: true
                text: Texts.t("clip.download")
                onClicked: ClipLogic.accept()
            }
            ClipButton {
                objectName: "clip-dismiss"
                text: Texts.t("clip.dismiss")
                onClicked: ClipLogic.dismiss()
            }
        }
    }
}
