// The install and update sheet, open while the view model holds an install record: where the
// package comes from, the plugin, its risks, the permissions it asks for (one checkbox each),
// the programs it wants to run and the install button. Escape, a click beside the panel and
// Cancel close it, except while the install runs.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Popup {
    id: sheet
    readonly property var shows: Plugins.installSheet(Plugins.revision)
    readonly property bool wanted: shows.open === true
    readonly property var plugin: shows.plugin ?? ({})
    readonly property var perms: shows.perms ?? ({})
    readonly property var programs: shows.programs ?? ({})
    readonly property var footer: shows.footer ?? ({})
    // A close is under way (its own or a dismissal).
    property bool hiding: false

    parent: Overlay.overlay
    modal: true
    focus: true
    padding: 0
    width: Math.min(560, (parent ? parent.width : 560) - 48)
    height: Math.min(implicitHeight, Math.max((parent ? parent.height : 0) - 76, 200))
    x: parent ? 24 + (parent.width - 48 - width) / 2 : 0
    y: parent ? 52 + Math.max(0, (parent.height - 76 - height) / 2) : 0
    closePolicy: Plugins.installing ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function sync() {
        if (hiding) return
        if (wanted && !visible) open()
        else if (!wanted && visible) close()
    }
    onWantedChanged: sync()
    Component.onCompleted: sync()
    onAboutToHide: {
        hiding = true
        if (wanted) Plugins.closeInstall()
    }
    onClosed: {
        hiding = false
        sync()
    }

    Overlay.modal: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 52
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.bottomMargin: 24
            color: Qt.rgba(0, 0, 0, Theme.dark ? 89 / 255 : 31 / 255)
        }
    }
    background: SheetBox {}

    ColumnLayout {
        objectName: "plugin-install"
        anchors.fill: parent
        spacing: 0
        clip: true
        Accessible.role: Accessible.Dialog
        Accessible.name: Texts.t("plugins.install.label")

        // The header.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.bottomMargin: 14
            spacing: 3
            Text {
                objectName: "install-title"
                Layout.fillWidth: true
                text: sheet.shows.title ?? ""
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 16
                font.weight: 600
                elide: Text.ElideRight
            }
            Text {
                objectName: "install-source"
                Layout.fillWidth: true
                text: sheet.shows.source ?? ""
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 11
                font.family: sheet.shows.sourceMono === true ? "monospace" : Qt.application.font.family
                elide: Text.ElideMiddle
                HoverHandler { id: sourceHover }
                ToolTip.visible: sourceHover.hovered && (sheet.shows.sourceTip ?? "") !== ""
                ToolTip.text: sheet.shows.sourceTip ?? ""
            }
        }

        Flickable {
            id: scroll
            objectName: "plugin-install-scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: contentHeight
            contentWidth: width
            contentHeight: body.implicitHeight + 2 + 18
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: body
                x: 22
                y: 2
                width: scroll.width - 44
                spacing: 18

                // Reading.
                RowLayout {
                    objectName: "install-reading"
                    visible: sheet.shows.body === "reading"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 24
                    Layout.bottomMargin: 24
                    spacing: 10
                    BusyIndicator {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        padding: 0
                        running: parent.visible
                    }
                    Text {
                        objectName: "text"
                        text: sheet.shows.readingText ?? ""
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 13
                    }
                }
                Notice {
                    objectName: "install-error"
                    visible: sheet.shows.body === "error"
                    Layout.fillWidth: true
                    icon: "Warning"
                    tone: Theme.danger
                    title: Texts.t("plugins.install.failed")
                    body: sheet.shows.error ?? ""
                }

                // The review.
                Notice {
                    objectName: "install-failure"
                    visible: sheet.shows.body === "review" && (sheet.shows.failure ?? "") !== ""
                    Layout.fillWidth: true
                    icon: "Warning"
                    tone: Theme.danger
                    title: Texts.t("plugins.install.failed")
                    body: sheet.shows.failure ?? ""
                }
                SheetPlugin {
                    visible: sheet.shows.body === "review"
                    Layout.fillWidth: true
                    plugin: sheet.plugin
                }
                Repeater {
                    model: sheet.shows.body === "review" ? sheet.shows.risks : []
                    Notice {
                        required property var modelData
                        objectName: "risk-" + modelData.kind
                        Layout.fillWidth: true
                        icon: "Warning"
                        tone: Theme[modelData.color] !== undefined ? Theme[modelData.color] : modelData.color
                        title: modelData.title
                        body: modelData.body
                    }
                }
                ColumnLayout {
                    objectName: "install-methods"
                    visible: sheet.shows.body === "review" && (sheet.shows.methods ?? "") !== ""
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        text: Texts.t("plugins.install.methods")
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 12
                        font.weight: 600
                    }
                    Text {
                        objectName: "text"
                        Layout.fillWidth: true
                        text: sheet.shows.methods ?? ""
                        textFormat: Text.PlainText
                        color: Theme.muted
                        font.pixelSize: 12
                        lineHeight: 1.45
                        wrapMode: Text.Wrap
                    }
                }
                SheetPermissions {
                    visible: sheet.shows.body === "review"
                    Layout.fillWidth: true
                    perms: sheet.perms
                }
                SheetPrograms {
                    visible: sheet.shows.body === "review" && sheet.programs.shown === true
                    Layout.fillWidth: true
                    programs: sheet.programs
                    understood: sheet.shows.understood === true
                }
            }
        }

        // The footer.
        Rectangle {
            objectName: "install-footer"
            Layout.fillWidth: true
            implicitHeight: foot.implicitHeight + 24
            color: "transparent"
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.border
            }
            RowLayout {
                id: foot
                x: 22
                y: 12
                width: parent.width - 44
                spacing: 8
                Text {
                    objectName: "install-needed"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: sheet.footer.needed ?? ""
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 11
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                }
                PageButton {
                    objectName: "install-cancel"
                    text: sheet.footer.cancel ?? ""
                    enabled: sheet.footer.cancelEnabled === true
                    onClicked: Plugins.closeInstall()
                }
                PageButton {
                    objectName: "install-confirm"
                    visible: sheet.footer.confirm === true
                    primary: true
                    text: sheet.footer.confirmText ?? ""
                    enabled: sheet.footer.confirmEnabled === true
                    onClicked: Plugins.install()
                }
            }
        }
    }
}
