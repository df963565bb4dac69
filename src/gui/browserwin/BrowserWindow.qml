// The browser window's content: the toolbar (back, forward, reload or stop, the address box,
// open outside, the panel switch), a line, and the page area: the web view placed in
// pageArea, a plain box while the address field takes the focus, or without a web view the
// stand with its hint; beside it the resource panel while shown. The window's toasts show
// over the page's bottom edge.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.BrowserWindow

Rectangle {
    id: root
    objectName: "browser-window"
    property BrowserWindowLogic window
    // Where the web view goes; it fills the page area.
    readonly property alias pageArea: page

    color: Theme.window

    // Each draw: a focus request moves the keyboard focus to the field.
    Connections {
        target: root.window
        function onChanged() { root.takeFocus() }
    }
    Component.onCompleted: takeFocus()
    function takeFocus() {
        if (!window) return
        if (window.takeFocusRequest() || (window.autoFocus && !address.activeFocus)) address.forceActiveFocus()
    }

    readonly property BrowserPromptsLogic prompts: window ? window.prompts : null

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        BrowserMenuBar {
            Layout.fillWidth: true
            prompts: root.prompts
        }
        RowLayout {
            objectName: "toolbar"
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            spacing: 6

            ToolbarButton {
                objectName: "back"
                icon: "Back"
                label: Texts.t("browser.back")
                disabled: !root.window || !root.window.canGoBack
                onClicked: root.window.back()
            }
            ToolbarButton {
                objectName: "forward"
                icon: "Forward"
                label: Texts.t("browser.forward")
                disabled: !root.window || !root.window.canGoForward
                onClicked: root.window.forward()
            }
            ToolbarButton {
                objectName: root.window && root.window.loading ? "stop" : "reload"
                icon: root.window && root.window.loading ? "Cross" : "Reload"
                label: Texts.t(root.window && root.window.loading ? "browser.stop" : "browser.reload")
                disabled: !root.window
                onClicked: root.window.loading ? root.window.stop() : root.window.reload()
            }
            Rectangle {
                objectName: "address-box"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredHeight: 30
                radius: 8
                color: Theme.surface
                border.width: 1
                border.color: address.activeFocus ? Theme.focus : Theme.border

                TextInput {
                    id: address
                    objectName: "address"
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    verticalAlignment: TextInput.AlignVCenter
                    text: root.window ? root.window.address : ""
                    color: Theme.text
                    selectionColor: Theme.fade(Theme.accent, 0.35)
                    selectByMouse: true
                    clip: true
                    font.pixelSize: 13
                    Accessible.role: Accessible.EditableText
                    Accessible.name: Texts.t("browser.address")
                    onTextEdited: if (root.window) root.window.address = text
                    onActiveFocusChanged: {
                        if (root.window) root.window.addressFocused(activeFocus)
                        if (activeFocus) selectAll()
                    }
                    onAccepted: if (root.window) root.window.submit()
                }
                Text {
                    objectName: "address-placeholder"
                    visible: address.text === ""
                    anchors.fill: address
                    verticalAlignment: Text.AlignVCenter
                    text: Texts.t("browser.address.placeholder")
                    textFormat: Text.PlainText
                    color: Theme.fade(Theme.muted, 0.8)
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }
            ToolbarButton {
                objectName: "external"
                icon: "External"
                label: Texts.t("browser.open_external")
                disabled: !root.window || !root.window.canOpenExternal
                onClicked: root.window.openExternal()
            }
            ProfileChip {
                Layout.maximumWidth: 160
                window: root.window
            }
            PanelToggle {
                objectName: "panel"
                shown: root.window !== null && root.window.panelShown
                badge: root.window ? root.window.badge : ""
                onClicked: root.window.togglePanel()
            }
        }
        Rectangle {
            objectName: "toolbar-line"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }
        PopupBar {
            Layout.fillWidth: true
            prompts: root.prompts
        }
        DownloadsBar {
            Layout.fillWidth: true
            prompts: root.prompts
        }
        Item {
            objectName: "page-row"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0

            // The page's place: the row less the resource panel.
            Item {
                id: pageSpace
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: side.left
            }
            Row {
                id: side
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                visible: root.window !== null && root.window.panelShown
                width: visible ? implicitWidth : 0
                Rectangle {
                    objectName: "panel-line"
                    width: 1
                    height: parent.height
                    color: Theme.border
                }
                SniffPanel {
                    width: implicitWidth
                    height: parent.height
                    window: root.window
                }
            }
            // What the session shows in the page area; hidden behind a plain box while the
            // address field takes the focus.
            Item {
                id: page
                objectName: "page-area"
                anchors.fill: pageSpace
                visible: root.window !== null && root.window.hasView && !root.window.hideWeb && !certPage.visible
            }
            CertPage {
                id: certPage
                anchors.fill: pageSpace
                z: 1
                visible: root.prompts !== null && root.prompts.certShown
                prompts: root.prompts
            }
            Rectangle {
                objectName: "page-plain"
                anchors.fill: pageSpace
                visible: root.window !== null && root.window.hasView && root.window.hideWeb
                color: Theme.window
            }
            Rectangle {
                objectName: "stand"
                anchors.fill: pageSpace
                visible: !root.window || !root.window.hasView
                color: Theme.surface
                Text {
                    objectName: "stand-text"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 40)
                    text: Texts.t("browser.blank")
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            BrowserToasts {
                anchors.horizontalCenter: pageSpace.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 24
                queue: root.window ? root.window.toasts : null
                onActed: id => root.window.toastAction(id)
            }
        }
    }

    ProfileDialog {
        window: root.window
    }
    SignInSheet {
        prompts: root.prompts
    }
    // The page's context menu, built whole: the view's usual entries, then ours.
    PageMenu {
        id: contextMenu
        objectName: "context-menu"
        onChosen: (index) => root.prompts.runContext(index)
    }
    Connections {
        target: root.prompts
        function onContextRequested(items: var, x: real, y: real) {
            contextMenu.entries = items
            contextMenu.popup(page, x, y)
        }
    }
}
