// The webhook's fields in its editor: the link (a credential, shown in plain text while
// typed), the method, the body template unless the method is GET, and up to 10 headers
// whose values are credentials.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Column {
    id: hook
    property PushDraft draft
    // The editor's key start ("push-<ID>-"); empty while hidden.
    property string prefix

    spacing: 12

    PushField {
        width: hook.width
        caption: Texts.t("settings.push.webhook.url")
        hint: Texts.fill("settings.push.webhook.url.hint", {Vars: hook.draft ? hook.draft.placeholders : ""})
        SecretInput {
            width: parent.width
            key: hook.prefix !== "" ? hook.prefix + "secret" : ""
            label: Texts.t("settings.push.webhook.url")
            masked: false
            hint: hook.draft ? hook.draft.hint : ""
            look: hook.draft ? hook.draft.secretLook : 0
            again: hook.draft ? hook.draft.secretAgain : false
            text: hook.draft ? hook.draft.secretText : ""
            onTyped: t => hook.draft.typeSecret("secret", t)
            onChange: hook.draft.change("secret")
            onKeep: hook.draft.keep("secret")
        }
    }
    PushField {
        width: hook.width
        caption: Texts.t("settings.push.webhook.method")
        PushSelect {
            width: 160
            key: hook.prefix !== "" ? hook.prefix + "method" : ""
            label: Texts.t("settings.push.webhook.method")
            options: hook.draft ? hook.draft.methods : []
            current: hook.draft ? hook.draft.method : ""
            onPicked: m => hook.draft.setMethod(m)
        }
    }
    PushField {
        visible: hook.draft !== null && hook.draft.method !== "GET"
        width: hook.width
        caption: Texts.t("settings.push.webhook.body")
        hint: Texts.fill("settings.push.webhook.body.hint", {Vars: hook.draft ? hook.draft.placeholders : ""})
        Rectangle {
            id: area
            width: parent.width
            // 3 to 8 lines, then the text scrolls.
            readonly property real line: metrics.height
            height: Math.min(8, Math.max(3, bodyText.lineCount)) * line + 12
            radius: 7
            color: Theme.window
            border.color: bodyText.activeFocus ? Theme.focus : Theme.border
            border.width: 1
            FontMetrics {
                id: metrics
                font: bodyText.font
            }
            Flickable {
                id: scroller
                anchors.fill: parent
                anchors.margins: 6
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                contentWidth: width
                contentHeight: bodyText.contentHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                TextEdit {
                    id: bodyText
                    objectName: hook.prefix !== "" && hook.draft && hook.draft.method !== "GET" ? hook.prefix + "body" : ""
                    width: scroller.width
                    text: hook.draft ? hook.draft.body : ""
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    color: Theme.text
                    selectionColor: Theme.fade(Theme.accent, 0.35)
                    font.family: "monospace"
                    font.pixelSize: 12
                    Accessible.role: Accessible.EditableText
                    Accessible.name: Texts.t("settings.push.webhook.body")
                    onTextChanged: if (hook.draft && text !== hook.draft.body) hook.draft.setField("body", text)
                    onCursorRectangleChanged: {
                        if (cursorRectangle.y < scroller.contentY)
                            scroller.contentY = cursorRectangle.y
                        else if (cursorRectangle.y + cursorRectangle.height > scroller.contentY + scroller.height)
                            scroller.contentY = cursorRectangle.y + cursorRectangle.height - scroller.height
                    }
                }
                Text {
                    visible: bodyText.text === ""
                    width: scroller.width
                    text: '{"event":"{{event}}","title":"{{title}}","text":"{{text}}"}'
                    textFormat: Text.PlainText
                    color: Theme.fade(Theme.muted, 0.8)
                    font: bodyText.font
                    elide: Text.ElideRight
                }
            }
        }
    }
    PushField {
        width: hook.width
        caption: Texts.t("settings.push.webhook.headers")
        hint: Texts.t("settings.push.webhook.headers.hint")
        Column {
            width: parent.width
            spacing: 6
            Repeater {
                model: hook.draft ? hook.draft.headers : null
                delegate: RowLayout {
                    id: header
                    required property int index
                    required property string name
                    required property int look
                    required property bool again
                    required property string text
                    readonly property string at: String(index)

                    width: parent ? parent.width : 0
                    spacing: 8
                    LineField {
                        Layout.preferredWidth: 150
                        Layout.minimumWidth: 150
                        Layout.alignment: Qt.AlignTop
                        key: hook.prefix !== "" ? hook.prefix + "hn" + header.at : ""
                        text: header.name
                        label: Texts.t("settings.push.webhook.header.name")
                        placeholder: "Authorization"
                        onTyped: t => hook.draft.setHeaderName(header.index, t)
                    }
                    SecretInput {
                        Layout.fillWidth: true
                        key: hook.prefix !== "" ? hook.prefix + "hv" + header.at : ""
                        label: Texts.t("settings.push.webhook.header.value")
                        look: header.look
                        again: header.again
                        text: header.text
                        onTyped: t => hook.draft.typeSecret("hv" + header.at, t)
                        onChange: hook.draft.change("hv" + header.at)
                        onKeep: hook.draft.keep("hv" + header.at)
                    }
                    MoveButton {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        Layout.alignment: Qt.AlignTop
                        key: hook.prefix !== "" ? hook.prefix + "hx" + header.at : ""
                        icon: "Trash"
                        label: Texts.t("settings.push.webhook.header.remove")
                        onClicked: hook.draft.removeHeader(header.index)
                    }
                }
            }
            Rectangle {
                id: addHeader
                visible: hook.draft !== null && hook.draft.canAddHeader
                objectName: visible && hook.prefix !== "" ? hook.prefix + "hadd" : ""
                implicitWidth: addRow.implicitWidth + 16
                implicitHeight: 28
                radius: 7
                color: addMouse.containsMouse ? Theme.hover : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: addText.text
                Row {
                    id: addRow
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 12
                        height: 12
                        sourceSize.width: 24
                        sourceSize.height: 24
                        source: Theme.icon("Plus", Theme.accent)
                    }
                    Text {
                        id: addText
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.t("settings.push.webhook.header.add")
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.pixelSize: 12
                        font.weight: 500
                    }
                }
                MouseArea {
                    id: addMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onPressed: addHeader.forceActiveFocus()
                    onClicked: hook.draft.addHeader()
                }
            }
        }
    }
}
