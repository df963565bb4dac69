// A password setting's control. A stored password shows as Set, with Change and Clear (which
// deletes it at once); otherwise, or while changing it, a masked field, with Cancel when one
// is stored. What is typed stays in the field and the page's form, and is never shown back.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Item {
    id: control
    property Page page
    property string pluginId
    // The setting's row (Plugins.settingRows).
    property var setting: ({})
    readonly property string key: setting.key ?? ""
    readonly property string element: setting.element ?? ""
    readonly property bool stored: setting.stored === true
    readonly property bool editing: !stored || setting.changing === true

    implicitHeight: editing ? editRow.implicitHeight : showRow.implicitHeight

    // Starting or ending an edit, a save and Cancel all forget what was typed; so does the field.
    onEditingChanged: input.clear()
    onSettingChanged: if (setting.typed !== true && input.text !== "") input.clear()

    RowLayout {
        id: editRow
        visible: control.editing
        width: control.width
        spacing: 8
        SettingField {
            id: input
            objectName: control.editing ? control.element : ""
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            echoMode: TextInput.Password
            Accessible.name: control.setting.label ?? ""
            onTextEdited: Plugins.setFieldText(control.page, control.key, text)
        }
        PageButton {
            objectName: control.element + "-cancel"
            visible: control.stored
            implicitHeight: 32
            text: Texts.t("plugins.password.cancel")
            onClicked: Plugins.changePassword(control.page, control.key, false)
        }
    }
    RowLayout {
        id: showRow
        objectName: control.element + "-shown"
        visible: !control.editing
        width: control.width
        spacing: 8
        Image {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            sourceSize.width: 28
            sourceSize.height: 28
            source: Theme.icon("Check", Theme.success)
        }
        Text {
            objectName: "set"
            Layout.fillWidth: true
            text: Texts.t("plugins.password.set")
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
        }
        PageButton {
            objectName: control.element + "-change"
            implicitHeight: 32
            text: Texts.t("plugins.password.change")
            onClicked: Plugins.changePassword(control.page, control.key, true)
        }
        PageButton {
            objectName: control.element + "-clear"
            implicitHeight: 32
            text: Texts.t("plugins.password.clear")
            onClicked: Plugins.clearPassword(control.pluginId, control.key)
        }
    }
}
