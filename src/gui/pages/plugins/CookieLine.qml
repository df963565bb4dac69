// A cookie domain the plugin declares: granted with a Revoke button, or revoked, or refused.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

RowLayout {
    id: line
    property string pluginId
    // {domain, granted, revoked, mark, revokeLabel}
    property var cookie: ({})
    // An operation on the plugin runs.
    property bool busy
    readonly property string domain: cookie.domain ?? ""

    objectName: "cookie-" + domain
    spacing: 8

    Image {
        objectName: "mark"
        Layout.preferredWidth: 14
        Layout.preferredHeight: 14
        sourceSize.width: 28
        sourceSize.height: 28
        source: Theme.icon(line.cookie.granted ? "Check" : "Cross", line.cookie.granted ? Theme.success : Theme.muted)
    }
    TextEdit {
        objectName: "domain"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        clip: true
        readOnly: true
        selectByMouse: true
        text: line.domain
        textFormat: TextEdit.PlainText
        color: Theme.text
        font.pixelSize: 12
        wrapMode: TextEdit.NoWrap
    }
    PageButton {
        objectName: "revoke-" + line.domain
        visible: line.cookie.granted === true
        enabled: !line.busy
        implicitHeight: 24
        text: Texts.t("plugins.cookies.revoke")
        Accessible.name: line.cookie.revokeLabel ?? ""
        onClicked: Plugins.revokeCookies(line.pluginId, line.domain)
    }
    Text {
        objectName: "state"
        visible: line.cookie.granted !== true
        text: line.cookie.mark ?? ""
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: Text.NoWrap
    }
}
