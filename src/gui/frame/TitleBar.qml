// The title bar: the navigation capsule and New Download centred, the node chip at the left
// (at the right when the system's buttons sit at the left), the window's buttons at the
// right. Dragging the bar moves the window; a double click maximises or restores it; a right
// click opens the application's menus.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.Commands
import Wendloft.Frame

Item {
    id: bar
    // Room the system's window buttons take at each end.
    property real leftInset: 0
    readonly property real rightInset: windowButtons.width + 12
    property bool nodeOpen: false
    property bool moreOpen: false
    // The window is maximised.
    property bool maximized: false
    // What lies behind the More menu, blurred under it.
    property Item behind
    readonly property bool nodeLeft: Theme.nodeLeft(leftInset)
    signal move()
    signal minimize()
    signal toggleMaximized()
    signal close()

    height: 52

    // The bar's free room, under its buttons: presses on a button stay the button's.
    Item {
        objectName: "drag-area"
        anchors.fill: parent
        DragHandler {
            target: null
            onActiveChanged: if (active) bar.move()
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onDoubleTapped: bar.toggleMaximized()
        }
        TapHandler {
            id: rightTap
            acceptedButtons: Qt.RightButton
            onTapped: titleMenu.popup(rightTap.point.position)
        }
        TitleMenu {
            id: titleMenu
            window: bar.Window.window
        }
    }

    Row {
        id: modules
        objectName: "modules"
        anchors.centerIn: parent
        spacing: 8

        Rectangle {
            id: nav
            objectName: "nav"
            width: navRow.implicitWidth
            height: navRow.implicitHeight
            radius: height / 2
            color: Theme.frost
            border.width: 1
            border.color: Theme.border

            Row {
                id: navRow
                padding: 4
                spacing: 2
                Repeater {
                    model: FrameLogic.navigation
                    delegate: Row {
                        id: entry
                        required property var modelData
                        spacing: 2
                        NavItem {
                            objectName: "nav" + entry.modelData.page
                            page: entry.modelData.page
                            label: Texts.t(entry.modelData.label)
                            keys: entry.modelData.keys
                            current: ViewModel.page === entry.modelData.page
                            count: entry.modelData.page === 0 ? (ViewModel.overview.active ?? 0) : 0
                            onClicked: ViewModel.page = entry.modelData.page
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 1
                            height: 14
                            color: Theme.border
                        }
                    }
                }
                BarButton {
                    id: moreButton
                    objectName: "more"
                    icon: "Dots"
                    label: Texts.t("more.label")
                    down: bar.moreOpen
                    onClicked: bar.moreOpen = !bar.moreOpen

                    Popup {
                        id: morePopup
                        objectName: "more-popup"
                        y: moreButton.height + 6 + navRow.padding
                        x: moreButton.width - width
                        padding: 5
                        visible: bar.moreOpen
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        onClosed: bar.moreOpen = false
                        background: MenuBackdrop { behind: bar.behind }
                        contentItem: MoreMenu {
                            objectName: "more-popover"
                            groups: Commands.moreGroups
                            onChosen: (command) => {
                                bar.moreOpen = false
                                Commands.run(command)
                            }
                        }
                    }
                }
            }
        }
        BarButton {
            objectName: "add"
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            framed: true
            icon: "Plus"
            label: Texts.t("add.button")
            tip: Texts.fill("add.tooltip", {Keys: Commands.commandKeys("new")})
            onClicked: ViewModel.openAdd()
        }
    }

    NodeChip {
        id: chip
        objectName: "node"
        anchors.verticalCenter: parent.verticalCenter
        x: bar.nodeLeft ? 20 + bar.leftInset : bar.width - 20 - bar.rightInset - width
        overview: ViewModel.overview
        shows: FrameLogic.chip
        cap: FrameLogic.nodeRoom(bar.width, modules.width, bar.nodeLeft ? bar.leftInset : bar.rightInset)
        open: bar.nodeOpen
        onClicked: bar.nodeOpen = !bar.nodeOpen

        Popup {
            id: nodePopup
            objectName: "node-popup"
            y: chip.height + 6
            padding: 8
            visible: bar.nodeOpen
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            onClosed: bar.nodeOpen = false
            background: Rectangle {
                radius: 12
                color: Theme.surface
                border.width: 1
                border.color: Theme.border
            }
            contentItem: NodePanel {
                objectName: "node-popover"
                overview: ViewModel.overview
                limits: FrameLogic.limits
                now: bar.nodeOpen && ViewModel.revision >= 0 ? ViewModel.now() : 0
                onConnect: {
                    ViewModel.page = 2
                    bar.nodeOpen = false
                }
            }
        }
    }

    // The limits follow the node only while the popover shows.
    Binding {
        target: FrameLogic
        property: "limitsShown"
        value: bar.nodeOpen
    }

    WindowButtons {
        id: windowButtons
        objectName: "window-buttons"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        maximized: bar.maximized
        onMinimize: bar.minimize()
        onToggleMaximized: bar.toggleMaximized()
        onClose: bar.close()
    }
}
