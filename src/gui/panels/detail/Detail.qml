// The task detail drawer over the right side of the window: the header, a scroll view with the
// status block, the transfer pictures, the torrent's files and swarm, the Info rows and the
// request headers, and the action bar. It slides in from the right while the view model shows
// a task on the downloads or search page. Escape closes it unless the New Download panel is
// open; so does a press outside it that is not on a task row. Where the scene graph has shaders
// a blur of the page shows faintly through; else the drawer is opaque.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.Panels.Detail

Item {
    id: place
    // The page shown: the drawer lies over the downloads (0) and search (3) pages only.
    property int page: 0
    // What the blur shows through the drawer (in the place's coordinates).
    property Item behind: null
    readonly property bool pageFits: page === 0 || page === 3
    readonly property bool open: DetailLogic.open && pageFits
    readonly property bool frosted: behind !== null && GraphicsInfo.api !== GraphicsInfo.Software
    // 0 away, 1 in place; eases over 260 ms either way.
    property real shown: open ? 1 : 0
    readonly property alias drawer: drawer

    visible: pageFits
    Behavior on shown {
        NumberAnimation { duration: 260; easing.type: Easing.InOutQuad }
    }

    // A press anywhere else closes the drawer, unless it is on a task row; the press goes on.
    MouseArea {
        objectName: "detail-outside"
        anchors.fill: parent
        enabled: place.open
        onPressed: (mouse) => {
            DetailLogic.pressOutside()
            mouse.accepted = false
        }
    }
    Shortcut {
        sequence: "Escape"
        enabled: place.open && !ViewModel.adding
        onActivated: DetailLogic.escape()
    }

    Item {
        id: drawer
        objectName: "detail"
        x: place.width - 12 - width + 56 * (1 - place.shown)
        y: 52
        width: 380
        height: Math.max(0, place.height - 52 - 12)
        opacity: place.shown
        visible: place.shown > 0
        Accessible.role: Accessible.Pane
        Accessible.name: Texts.t("detail.label")

        DrawerBox {
            anchors.fill: parent
            frosted: place.frosted
            behind: place.behind
            at: Qt.point(drawer.x, drawer.y)
        }
        // Presses inside the drawer stay in it.
        MouseArea {
            anchors.fill: parent
        }

        Rectangle {
            id: inside
            anchors.fill: parent
            radius: 16
            color: place.frosted ? Theme.fade(Theme.window, 0.94) : Theme.window
            clip: true

            DetailHeader {
                id: header
                objectName: "detail-header"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                task: DetailLogic.task
                onClose: DetailLogic.close()
            }
            Flickable {
                id: scroll
                objectName: "detail-scroll"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: header.bottom
                anchors.bottom: bar.top
                contentWidth: width
                contentHeight: sections.implicitHeight + 24
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Sections {
                    id: sections
                    x: 20
                    y: 4
                    width: scroll.width - 40
                    taskId: place.shown > 0 ? DetailLogic.taskId : ""
                    task: DetailLogic.task
                    files: DetailLogic.files
                    swarm: DetailLogic.swarm
                }
            }
            ActionBar {
                id: bar
                objectName: "detail-actions"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                taskId: DetailLogic.taskId
                actions: DetailLogic.actions
            }
        }
        Rectangle {
            objectName: "detail-border"
            anchors.fill: parent
            radius: 16
            color: "transparent"
            border.width: 1
            border.color: Theme.border
        }
    }
}
