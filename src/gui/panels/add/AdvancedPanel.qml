// The advanced options of one task: its folder, threads, proxy and request headers. Enter in
// the proxy address or a header field submits.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Item {
    id: panel
    objectName: "advanced"
    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.Grouping
    Accessible.name: Texts.t("add.advanced")

    component RowLabel: Text {
        Layout.preferredWidth: 64
        Layout.minimumWidth: 64
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: 28
            spacing: 10
            RowLabel {
                text: Texts.t("add.advanced.save_dir")
            }
            SaveDir {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: 28
            spacing: 10
            RowLabel {
                text: Texts.t("add.advanced.threads")
            }
            Segments {
                objectName: "adv-threads"
                items: AddLogic.threadChoices
                current: AddLogic.threadsChoice
                label: Texts.t("add.advanced.threads")
                onChosen: (index) => AddLogic.chooseThreads(index)
            }
            SpinBox {
                id: count
                objectName: "adv-threads-n"
                visible: AddLogic.threads > 0
                from: AddLogic.minThreads
                to: AddLogic.maxThreads
                stepSize: 1
                editable: true
                value: AddLogic.threads
                font.pixelSize: 12
                palette.base: Theme.window
                palette.text: Theme.text
                palette.button: Theme.surface
                palette.buttonText: Theme.text
                palette.mid: Theme.border
                palette.dark: Theme.border
                palette.highlight: Theme.brand
                Accessible.name: Texts.t("add.advanced.threads")
                onValueModified: AddLogic.setThreads(value)
            }
            Item {
                Layout.fillWidth: true
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: 28
            spacing: 10
            RowLabel {
                text: Texts.t("add.advanced.proxy")
            }
            Segments {
                objectName: "adv-proxy"
                items: AddLogic.proxyChoices
                current: AddLogic.proxy
                label: Texts.t("add.advanced.proxy")
                onChosen: (index) => AddLogic.chooseProxy(index)
            }
            Item {
                Layout.fillWidth: true
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: AddLogic.proxyCustom
            spacing: 10
            Item {
                Layout.preferredWidth: 64
            }
            TextField {
                id: proxyURL
                objectName: "adv-proxy-url"
                Layout.fillWidth: true
                text: AddLogic.proxyURL
                placeholderText: AddLogic.proxyPlaceholder
                placeholderTextColor: Theme.muted
                color: Theme.text
                selectionColor: Theme.fade(Theme.brand, 0.35)
                selectedTextColor: Theme.text
                font.pixelSize: 12
                selectByMouse: true
                Accessible.name: Texts.t("settings.proxy.url")
                background: Rectangle {
                    implicitHeight: 28
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: proxyURL.activeFocus ? Theme.brand : Theme.border
                }
                onTextEdited: AddLogic.setProxyURL(text)
                onAccepted: AddLogic.submit()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            RowLabel {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 6
                text: Texts.t("add.advanced.header")
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 5

                HeaderRows {
                    id: rows
                    Layout.fillWidth: true
                    visible: !AddLogic.headerAsText
                    onSubmitted: AddLogic.submit()
                }
                ScrollView {
                    visible: AddLogic.headerAsText
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(3, Math.min(8, headerText.lineCount)) * metrics.height
                                            + headerText.topPadding + headerText.bottomPadding
                    TextArea {
                        id: headerText
                        objectName: "adv-header"
                        text: AddLogic.header
                        color: Theme.text
                        placeholderText: Texts.t("add.advanced.header.placeholder")
                        placeholderTextColor: Theme.muted
                        selectionColor: Theme.fade(Theme.brand, 0.35)
                        selectedTextColor: Theme.text
                        font.family: "monospace"
                        font.pixelSize: 12
                        wrapMode: TextEdit.NoWrap
                        selectByMouse: true
                        Accessible.name: Texts.t("add.advanced.header")
                        background: Rectangle {
                            radius: 6
                            color: "transparent"
                            border.width: 1
                            border.color: headerText.activeFocus ? Theme.brand : Theme.border
                        }
                        onTextChanged: if (text !== AddLogic.header) AddLogic.setHeader(text)
                        // Enter makes a new line; with the primary modifier it submits.
                        Keys.onPressed: (event) => {
                            const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                            if (enter && (event.modifiers & Qt.ControlModifier)) {
                                event.accepted = true
                                AddLogic.submit()
                            }
                        }
                        FontMetrics {
                            id: metrics
                            font: headerText.font
                        }
                    }
                }
                RowLayout {
                    id: footer
                    readonly property var line: AddLogic.revision >= 0 ? AddLogic.headerFooter(rows.focusedRow) : ({})
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "adv-header-footer"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: footer.line.text ?? ""
                        color: footer.line.bad === true ? Theme.danger : Theme.muted
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                    }
                    TextButton {
                        objectName: "adv-header-mode"
                        Layout.alignment: Qt.AlignTop
                        text: footer.line.mode ?? ""
                        onClicked: AddLogic.setHeaderAsText(!AddLogic.headerAsText)
                    }
                }
            }
        }
    }
}
