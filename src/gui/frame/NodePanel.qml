// The node popover: this device, the total speed with Start All and Pause All, and the
// speed limits to choose from.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge

Item {
    id: panel
    // The view model's overview.
    property var overview: ({})
    // [{value, key, checked}]
    property var limits: []
    // The view model's clock, Unix milliseconds.
    property real now: 0
    // The connect button was clicked.
    signal connect()

    // 260 with the popover's padding; wider only when a language's connect row needs it.
    implicitWidth: Math.max(252, connectRow.implicitWidth + 16)
    implicitHeight: column.implicitHeight

    component Heading: Text {
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 4
        color: Theme.muted
        font.pixelSize: 11
        font.weight: 600
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.border
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        ColumnLayout {
            objectName: "devices"
            Layout.fillWidth: true
            spacing: 2
            Heading { text: Texts.t("node.title") }
            Rectangle {
                objectName: "this-device"
                Layout.fillWidth: true
                implicitHeight: 40
                radius: 6
                color: Theme.fade(Theme.brand, 0.10)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 10
                    Image {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        sourceSize.width: 36
                        sourceSize.height: 36
                        source: Theme.icon("Devices", Theme.brand)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Text {
                            objectName: "name"
                            Layout.fillWidth: true
                            text: panel.overview.nodeName ?? ""
                            color: Theme.text
                            font.pixelSize: 13
                            font.weight: 500
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        RowLayout {
                            spacing: 5
                            Rectangle {
                                implicitWidth: 6
                                implicitHeight: 6
                                radius: 3
                                color: Theme.online
                            }
                            Text {
                                text: Texts.t("node.this")
                                color: Theme.muted
                                font.pixelSize: 11
                            }
                        }
                    }
                    Image {
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        sourceSize.width: 28
                        sourceSize.height: 28
                        source: Theme.icon("Check", Theme.brand)
                    }
                }
            }
            Rectangle {
                id: connectButton
                objectName: "connect"
                readonly property bool hovered: connectMouse.containsMouse
                Layout.fillWidth: true
                implicitHeight: 32
                radius: 6
                color: hovered ? Theme.hover : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: Texts.t("node.connect")
                RowLayout {
                    id: connectRow
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 8
                    Image {
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        sourceSize.width: 28
                        sourceSize.height: 28
                        source: Theme.icon("Plus", Theme.muted)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Texts.t("node.connect")
                        color: Theme.muted
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    Tag {
                        text: Texts.t("page.soon")
                        textColor: Theme.brand
                        background: Theme.fade(Theme.brand, 0.12)
                    }
                }
                MouseArea {
                    id: connectMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: panel.connect()
                }
            }
        }

        Divider {}

        ColumnLayout {
            objectName: "totals"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            spacing: 2
            Text {
                text: Texts.t("speed.title")
                color: Theme.muted
                font.pixelSize: 11
            }
            Text {
                objectName: "total"
                text: Texts.speed(panel.overview.speed ?? 0)
                color: Theme.text
                font.pixelSize: 22
                font.bold: true
            }
            Text {
                objectName: "summary"
                Layout.fillWidth: true
                text: Texts.fill("speed.summary", {Active: panel.overview.active ?? 0, Paused: panel.overview.paused ?? 0})
                color: Theme.muted
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PanelButton {
                objectName: "resume-all"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: Texts.t("speed.resume_all")
                enabled: (panel.overview.paused ?? 0) > 0
                onClicked: ViewModel.resumeAll()
            }
            PanelButton {
                objectName: "pause-all"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: Texts.t("speed.pause_all")
                enabled: (panel.overview.running ?? 0) > 0
                onClicked: ViewModel.pauseAll()
            }
        }

        Divider {}

        ColumnLayout {
            objectName: "limits"
            Layout.fillWidth: true
            spacing: 2
            Heading { text: Texts.t("speed.limit.title") }
            Repeater {
                model: panel.limits
                delegate: Rectangle {
                    id: limit
                    required property var modelData
                    readonly property bool hovered: limitMouse.containsMouse
                    objectName: modelData.key
                    Layout.fillWidth: true
                    implicitHeight: 28
                    radius: 6
                    color: hovered ? Theme.hover : "transparent"
                    Accessible.role: Accessible.CheckBox
                    Accessible.checked: modelData.checked
                    Accessible.name: label.text
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8
                        Image {
                            objectName: "check"
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                            sourceSize.width: 28
                            sourceSize.height: 28
                            opacity: limit.modelData.checked ? 1 : 0
                            source: Theme.icon("Check", Theme.brand)
                        }
                        Text {
                            id: label
                            objectName: "text"
                            Layout.fillWidth: true
                            text: limit.modelData.value === 0 ? Texts.t("speed.limit.none") : Texts.speed(limit.modelData.value)
                            color: Theme.text
                            font.pixelSize: 13
                            wrapMode: Text.NoWrap
                        }
                    }
                    MouseArea {
                        id: limitMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: ViewModel.setSpeedLimit(limit.modelData.value)
                    }
                }
            }
        }

        Text {
            objectName: "footnote"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            text: panel.overview.speedLimitUntil !== undefined
                ? Texts.fill("speed.limit.until", {Time: Texts.at(panel.overview.speedLimitUntil, panel.now)})
                : Texts.t("speed.limit.more")
            color: Theme.muted
            font.pixelSize: 11
            lineHeight: 1.45
            wrapMode: Text.Wrap
        }
    }
}
