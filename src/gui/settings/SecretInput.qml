// A credential field of the push channel editor, keyed by its key: "Set" with a check mark
// and Change (and Clear, with a caption for it) while the node holds a value; a field while
// nothing is held, and with Keep while the held value is being replaced. again: the held
// value would go to another address, so it is asked for again.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

Column {
    id: secret
    property string key
    property string label
    // 0 a field, 1 a field with Keep, 2 held.
    property int look: 0
    property bool again: false
    property string text
    property bool masked: true
    // Beside "Set"; empty for none.
    property string hint
    // The Clear button's caption; empty for none.
    property string clearCaption
    signal typed(string text)
    signal change()
    signal keep()
    signal clear()

    function focusField() { input.focusField() }

    spacing: 4

    RowLayout {
        width: secret.width
        spacing: 8
        LineField {
            id: input
            visible: secret.look !== 2
            Layout.fillWidth: true
            Layout.minimumWidth: 80
            key: visible ? secret.key : ""
            text: secret.text
            label: secret.label
            masked: secret.masked
            onTyped: t => secret.typed(t)
        }
        RowButton {
            visible: secret.look === 1
            key: visible ? secret.key + "-cancel" : ""
            text: Texts.t("settings.push.secret.cancel")
            onClicked: secret.keep()
        }
        Image {
            visible: secret.look === 2
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            sourceSize.width: 28
            sourceSize.height: 28
            source: Theme.icon("Check", Theme.success)
        }
        Text {
            objectName: secret.look === 2 ? secret.key + "-set" : ""
            visible: secret.look === 2
            Layout.fillWidth: true
            text: Texts.t("settings.push.secret.set") + (secret.hint !== "" ? " · " + secret.hint : "")
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        RowButton {
            visible: secret.look === 2
            key: visible ? secret.key + "-change" : ""
            text: Texts.t("settings.push.secret.change")
            onClicked: secret.change()
        }
        RowButton {
            visible: secret.look === 2 && secret.clearCaption !== ""
            key: visible ? secret.key + "-clear" : ""
            text: secret.clearCaption
            onClicked: secret.clear()
        }
    }
    Text {
        objectName: secret.again ? secret.key + "-again" : ""
        visible: secret.again
        width: secret.width
        text: Texts.t("settings.push.secret.again")
        textFormat: Text.PlainText
        color: Theme.warning
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
}
