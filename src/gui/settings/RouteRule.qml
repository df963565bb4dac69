// One rule's editor: its position, name, switch, move and remove buttons, then its
// conditions (protocols, sites, size, kinds) and the engine it sends to. Keys follow the
// rule's position: "route<i>-name", "route<i>-proto-magnet", ….
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: rule
    required property int index
    required property string name
    required property string placeholder
    required property bool on
    required property var protocols
    required property var kinds
    required property string domains
    required property real minMB
    required property real maxMB
    required property var targets
    required property int target
    required property bool skipped
    required property bool up
    required property bool down
    property RoutesEditor editor
    readonly property string prefix: "route" + index + "-"

    // A 26 by 26 button with a glyph; a disabled one is dimmed and takes no clicks.
    component Glyph: Rectangle {
        id: glyph
        property string key
        property string text
        property string label
        readonly property bool hovered: mouse.containsMouse && enabled
        signal clicked()
        objectName: key
        implicitWidth: 26
        implicitHeight: 26
        radius: 7
        color: hovered ? Theme.hover : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: label
        ToolTip.visible: mouse.containsMouse && label !== ""
        ToolTip.text: label
        ToolTip.delay: 600
        Text {
            anchors.centerIn: parent
            text: glyph.text
            color: glyph.hovered ? Theme.text : Theme.muted
            opacity: glyph.enabled ? 1 : 0.4
            font.pixelSize: 14
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            enabled: glyph.enabled
            onPressed: glyph.forceActiveFocus()
            onClicked: glyph.clicked()
        }
    }
    // A row of the conditions: its caption, then its controls.
    component Condition: RowLayout {
        id: condition
        property string caption
        property bool strong: false
        property real gap: 10
        // Lines the caption up with the first line of controls: 18 high checkboxes, 28 high fields.
        property real lead: 6
        default property alias controls: body.data
        width: parent ? parent.width : 0
        spacing: 0
        Text {
            Layout.preferredWidth: 58
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: condition.lead
            text: condition.caption
            textFormat: Text.PlainText
            color: condition.strong ? Theme.text : Theme.muted
            font.pixelSize: 12
            font.weight: condition.strong ? 600 : 400
            elide: Text.ElideRight
        }
        Flow {
            id: body
            Layout.fillWidth: true
            spacing: condition.gap
        }
    }

    width: parent ? parent.width : 0
    topPadding: 12
    bottomPadding: 12
    leftPadding: 14
    rightPadding: 14
    spacing: 10

    RowLayout {
        width: rule.width - 28
        spacing: 8
        Text {
            objectName: rule.prefix + "position"
            Layout.preferredWidth: 18
            text: rule.index + 1
            color: Theme.muted
            font.pixelSize: 12
            font.weight: 600
        }
        LineField {
            id: nameField
            Layout.fillWidth: true
            Layout.minimumWidth: 120
            key: rule.prefix + "name"
            text: rule.name
            placeholder: rule.placeholder
            label: Texts.t("settings.routes.name_label")
            onTyped: t => rule.editor.typeName(rule.index, t)
            onFocusMoved: f => rule.editor.nameFocus(rule.index, f, false)
            onSubmitted: rule.editor.nameFocus(rule.index, true, true)
            Component.onCompleted: if (rule.editor.takeFocus(rule.index)) nameField.focusField()
        }
        Text {
            text: Texts.t("settings.routes.on")
            color: Theme.muted
            font.pixelSize: 12
        }
        SettingsToggle {
            key: rule.prefix + "on"
            label: Texts.t("settings.routes.on")
            checked: rule.on
            onToggled: v => rule.editor.setOn(rule.index, v)
        }
        Glyph {
            key: rule.prefix + "up"
            text: "↑"
            label: Texts.t("settings.routes.up")
            enabled: rule.up
            onClicked: rule.editor.move(rule.index, -1)
        }
        Glyph {
            key: rule.prefix + "down"
            text: "↓"
            label: Texts.t("settings.routes.down")
            enabled: rule.down
            onClicked: rule.editor.move(rule.index, 1)
        }
        MoveButton {
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
            key: rule.prefix + "remove"
            icon: "Trash"
            label: Texts.t("settings.routes.remove")
            onClicked: rule.editor.remove(rule.index)
        }
    }

    Column {
        x: 26
        width: rule.width - 28 - 26
        spacing: 8

        Condition {
            caption: Texts.t("settings.routes.if")
            gap: 14
            lead: 1
            Repeater {
                model: rule.editor.protocols
                delegate: RouteCheck {
                    required property string modelData
                    key: rule.prefix + "proto-" + modelData
                    text: Texts.t("settings.routes.protocol." + modelData)
                    checked: rule.protocols.indexOf(modelData) >= 0
                    onToggled: v => rule.editor.setProtocol(rule.index, modelData, v)
                }
            }
        }
        Condition {
            caption: Texts.t("settings.routes.from")
            LineField {
                width: parent ? parent.width : 0
                key: rule.prefix + "domains"
                text: rule.domains
                placeholder: Texts.t("settings.routes.domains.placeholder")
                label: Texts.t("settings.routes.domains")
                onTyped: t => rule.editor.typeDomains(rule.index, t)
                onFocusMoved: f => rule.editor.domainsFocus(rule.index, f, false)
                onSubmitted: rule.editor.domainsFocus(rule.index, true, true)
            }
        }
        Condition {
            caption: Texts.t("settings.routes.size")
            NumberField {
                key: rule.prefix + "min"
                label: Texts.t("settings.routes.min")
                value: rule.minMB
                unit: Texts.t("settings.routes.mb")
                minimum: 0
                maximum: 10000000
                step: 100
                fieldWidth: 84
                onEdited: v => rule.editor.setSize(rule.index, false, v)
            }
            Text {
                height: 28
                verticalAlignment: Text.AlignVCenter
                text: Texts.t("settings.routes.to")
                color: Theme.muted
                font.pixelSize: 12
            }
            NumberField {
                key: rule.prefix + "max"
                label: Texts.t("settings.routes.max")
                value: rule.maxMB
                unit: Texts.t("settings.routes.mb")
                minimum: 0
                maximum: 10000000
                step: 100
                fieldWidth: 84
                onEdited: v => rule.editor.setSize(rule.index, true, v)
            }
            Text {
                width: parent ? parent.width : 0
                text: Texts.t("settings.routes.size_hint")
                textFormat: Text.PlainText
                color: Theme.muted
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
        Condition {
            caption: Texts.t("settings.routes.kind")
            gap: 14
            lead: 1
            Repeater {
                model: rule.editor.kinds
                delegate: RouteCheck {
                    required property string modelData
                    key: rule.prefix + "kind-" + modelData
                    text: Texts.t("folder." + modelData)
                    checked: rule.kinds.indexOf(modelData) >= 0
                    onToggled: v => rule.editor.setKind(rule.index, modelData, v)
                }
            }
        }
        Condition {
            caption: Texts.t("settings.routes.send")
            strong: true
            RouteTarget {
                key: rule.prefix + "target"
                label: Texts.t("settings.routes.send")
                entries: rule.targets
                current: rule.target
                onPicked: i => rule.editor.setTarget(rule.index, i)
            }
            Text {
                objectName: rule.prefix + "skipped"
                visible: rule.skipped
                height: 28
                verticalAlignment: Text.AlignVCenter
                text: Texts.t("settings.routes.skipped")
                color: Theme.danger
                font.pixelSize: 11
            }
        }
    }
}
