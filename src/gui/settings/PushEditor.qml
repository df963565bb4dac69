// The editor of one push channel, under its row or, for a new channel, below the list: the
// name, the fields of its kind, the events it tells of, then Test, Delete, Cancel and Save.
// Nothing reaches the node before Save.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Rectangle {
    id: editor
    property SettingsBridge page
    // The channel's ID; empty for a new channel.
    property string channel
    readonly property PushDraft draft: PushDraft {
        page: editor.page
        channel: editor.channel
    }
    readonly property string prefix: "push-" + draft.prefix + "-"
    readonly property string kind: draft.kind
    readonly property bool hasServer: kind === "telegram" || kind === "bark"

    objectName: "push-" + draft.prefix + "-editor"
    // The name field takes the focus once, when the draft was just made.
    Connections {
        target: editor.draft
        function onChanged() {
            if (editor.draft.open && editor.draft.takeFocus())
                nameField.focusField()
        }
    }
    width: parent ? parent.width : 0
    implicitHeight: body.implicitHeight
    color: Theme.fade(Theme.text, 0.025)

    Column {
        id: body
        x: 14
        width: editor.width - 28
        topPadding: 4
        bottomPadding: 14
        spacing: 12

        Text {
            objectName: editor.prefix + "heading"
            topPadding: 8
            width: body.width
            text: editor.kind !== "" ? Texts.t("settings.push.kind." + editor.kind) : ""
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
            font.weight: 600
        }

        PushField {
            width: body.width
            caption: Texts.t("settings.push.name")
            LineField {
                id: nameField
                width: parent.width
                key: editor.prefix + "name"
                text: editor.draft.name
                label: Texts.t("settings.push.name")
                placeholder: Texts.t("settings.push.name.placeholder")
                onTyped: t => editor.draft.setField("name", t)
            }
        }

        // The main credential of every kind but the webhook.
        PushField {
            visible: editor.kind !== "webhook"
            width: body.width
            caption: Texts.t(editor.kind === "telegram" ? "settings.push.telegram.token"
                             : editor.kind === "bark" ? "settings.push.bark.key" : "settings.push.serverchan.key")
            hint: Texts.t(editor.kind === "telegram" ? "settings.push.telegram.token.hint"
                          : editor.kind === "bark" ? "settings.push.bark.key.hint" : "settings.push.serverchan.key.hint")
            SecretInput {
                width: parent.width
                key: editor.kind !== "webhook" ? editor.prefix + "secret" : ""
                label: Texts.t(editor.kind === "telegram" ? "settings.push.telegram.token"
                               : editor.kind === "bark" ? "settings.push.bark.key" : "settings.push.serverchan.key")
                look: editor.draft.secretLook
                again: editor.draft.secretAgain
                text: editor.draft.secretText
                onTyped: t => editor.draft.typeSecret("secret", t)
                onChange: editor.draft.change("secret")
                onKeep: editor.draft.keep("secret")
            }
        }
        PushField {
            visible: editor.kind === "telegram"
            width: body.width
            caption: Texts.t("settings.push.telegram.chat")
            hint: Texts.t("settings.push.telegram.chat.hint")
            LineField {
                width: parent.width
                key: editor.kind === "telegram" ? editor.prefix + "chat" : ""
                text: editor.draft.chat
                label: Texts.t("settings.push.telegram.chat")
                placeholder: "123456789"
                onTyped: t => editor.draft.setField("chat", t)
            }
        }
        PushField {
            visible: editor.hasServer
            width: body.width
            caption: Texts.t("settings.push.server")
            hint: Texts.t(editor.kind === "bark" ? "settings.push.bark.server.hint" : "settings.push.telegram.server.hint")
            LineField {
                width: parent.width
                key: editor.hasServer ? editor.prefix + "server" : ""
                text: editor.draft.server
                label: Texts.t("settings.push.server")
                placeholder: editor.kind === "bark" ? editor.draft.barkServer : editor.draft.telegramServer
                onTyped: t => editor.draft.setField("server", t)
            }
        }
        RowLayout {
            visible: editor.kind === "bark"
            width: body.width
            spacing: 10
            PushField {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                caption: Texts.t("settings.push.bark.group")
                LineField {
                    width: parent.width
                    key: editor.kind === "bark" ? editor.prefix + "group" : ""
                    text: editor.draft.group
                    label: Texts.t("settings.push.bark.group")
                    placeholder: "Wendloft"
                    onTyped: t => editor.draft.setField("group", t)
                }
            }
            PushField {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                caption: Texts.t("settings.push.bark.sound")
                LineField {
                    width: parent.width
                    key: editor.kind === "bark" ? editor.prefix + "sound" : ""
                    text: editor.draft.sound
                    label: Texts.t("settings.push.bark.sound")
                    placeholder: "minuet"
                    onTyped: t => editor.draft.setField("sound", t)
                }
            }
        }
        PushField {
            visible: editor.kind === "bark"
            width: body.width
            caption: Texts.t("settings.push.bark.icon")
            LineField {
                width: parent.width
                key: editor.kind === "bark" ? editor.prefix + "icon" : ""
                text: editor.draft.icon
                label: Texts.t("settings.push.bark.icon")
                placeholder: "https://example.com/icon.png"
                onTyped: t => editor.draft.setField("icon", t)
            }
        }
        PushField {
            visible: editor.kind === "bark"
            width: body.width
            caption: Texts.t("settings.push.bark.encrypt")
            hint: Texts.t("settings.push.bark.encrypt.hint")
            SecretInput {
                width: parent.width
                key: editor.kind === "bark" ? editor.prefix + "encrypt" : ""
                label: Texts.t("settings.push.bark.encrypt")
                look: editor.draft.encryptLook
                again: editor.draft.encryptAgain
                text: editor.draft.encryptText
                clearCaption: Texts.t("settings.push.secret.clear")
                onTyped: t => editor.draft.typeSecret("encrypt", t)
                onChange: editor.draft.change("encrypt")
                onKeep: editor.draft.keep("encrypt")
                onClear: editor.draft.clear("encrypt")
            }
        }

        PushWebhook {
            visible: editor.kind === "webhook"
            width: body.width
            draft: editor.draft
            prefix: editor.kind === "webhook" ? editor.prefix : ""
        }

        PushField {
            width: body.width
            caption: Texts.t("settings.push.events")
            Flow {
                width: parent.width
                spacing: 18
                Repeater {
                    model: editor.draft.events
                    delegate: PushCheck {
                        required property var modelData
                        key: editor.prefix + "event-" + modelData.event
                        text: Texts.t(modelData.key)
                        checked: modelData.on
                        onToggled: on => editor.draft.setEvent(modelData.event, on)
                    }
                }
            }
        }

        Text {
            objectName: editor.prefix + "error"
            visible: editor.draft.error !== ""
            width: body.width
            text: editor.draft.error
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        RowLayout {
            width: body.width
            spacing: 8
            RowButton {
                key: editor.prefix + "test"
                enabled: !editor.draft.testing
                text: Texts.t(editor.draft.testing ? "settings.push.testing" : "settings.push.test")
                onClicked: editor.draft.test()
            }
            TextEdit {
                objectName: editor.prefix + "note"
                Layout.fillWidth: true
                Layout.minimumWidth: 40
                text: editor.draft.note
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: editor.draft.noteBad ? Theme.danger : Theme.accent
                selectionColor: Theme.fade(Theme.accent, 0.35)
                font.pixelSize: 11
            }
            Rectangle {
                id: remove
                visible: editor.channel !== ""
                objectName: visible ? editor.prefix + "delete" : ""
                implicitWidth: removeText.implicitWidth + 24
                implicitHeight: 32
                radius: 8
                color: removeMouse.containsMouse ? Theme.fade(Theme.danger, 0.08) : "transparent"
                border.width: 1
                border.color: Theme.fade(Theme.danger, 0.4)
                Accessible.role: Accessible.Button
                Accessible.name: removeText.text
                Text {
                    id: removeText
                    anchors.centerIn: parent
                    text: Texts.t("settings.push.delete")
                    textFormat: Text.PlainText
                    color: Theme.danger
                    font.pixelSize: 12
                    font.weight: 500
                }
                MouseArea {
                    id: removeMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onPressed: remove.forceActiveFocus()
                    onClicked: editor.draft.askDelete()
                }
            }
            RowButton {
                key: editor.prefix + "cancel"
                text: Texts.t("settings.push.cancel")
                onClicked: editor.draft.cancel()
            }
            RowButton {
                id: save
                key: editor.prefix + "save"
                primary: true
                text: Texts.t("settings.push.save")
                onClicked: {
                    save.forceActiveFocus()
                    editor.draft.save()
                }
            }
        }
    }
}
