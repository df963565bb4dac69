// One setting's block: its heading with the Required tag, the control of its type, its
// description and, for an address setting, what the plugin may reach with the typed text.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: block
    property Page page
    property string pluginId
    // The setting's row (Plugins.settingRows).
    property var setting: ({})
    readonly property string key: setting.key ?? ""
    readonly property string type: setting.type ?? ""
    readonly property string element: setting.element ?? ""
    readonly property bool textual: type === "text" || type === "url"

    objectName: "setting-" + key
    spacing: 5

    RowLayout {
        objectName: "heading"
        visible: block.type !== "bool"
        Layout.fillWidth: true
        spacing: 6
        Text {
            objectName: "label"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: block.setting.label ?? ""
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.Wrap
        }
        Tag {
            objectName: "required"
            visible: block.setting.required === true
            text: Texts.t("plugins.settings.required")
            textColor: Theme.muted
            background: Theme.fade(Theme.text, 0.06)
        }
    }
    RowLayout {
        visible: block.type === "bool"
        Layout.fillWidth: true
        spacing: 12
        Text {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: block.setting.label ?? ""
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            font.weight: 500
            wrapMode: Text.Wrap
        }
        EnableSwitch {
            objectName: block.type === "bool" ? block.element : ""
            checked: block.setting.on === true
            label: block.setting.switchLabel ?? ""
            onToggled: on => Plugins.setFieldOn(block.page, block.key, on)
        }
    }
    SettingField {
        id: number
        objectName: block.type === "number" ? block.element : ""
        visible: block.type === "number"
        Layout.fillWidth: true
        text: block.setting.text ?? ""
        // Up and Down step by one within the range.
        function step(by: real) {
            const v = Math.max(-1e12, Math.min(1e12, Number(number.text.trim() === "" ? "0" : number.text) + by))
            if (isNaN(v)) return
            Plugins.setFieldNumber(block.page, block.key, String(v))
        }
        Keys.onUpPressed: step(1)
        Keys.onDownPressed: step(-1)
        Accessible.name: block.setting.label ?? ""
        // A point for decimals whatever the language.
        validator: DoubleValidator {
            locale: "C"
            bottom: -1e12
            top: 1e12
            notation: DoubleValidator.StandardNotation
        }
        onTextEdited: Plugins.setFieldNumber(block.page, block.key, text)
    }
    SettingSelect {
        objectName: block.type === "select" ? block.element : ""
        visible: block.type === "select"
        Layout.fillWidth: true
        model: block.setting.options ?? []
        currentIndex: block.setting.choiceIndex ?? -1
        Accessible.name: block.setting.label ?? ""
        onActivated: index => Plugins.setFieldChoice(block.page, block.key, textAt(index))
    }
    Password {
        visible: block.type === "password"
        Layout.fillWidth: true
        page: block.page
        pluginId: block.pluginId
        // Only a password setting's control carries its keys.
        setting: block.type === "password" ? block.setting : ({})
    }
    SettingField {
        id: line
        objectName: block.textual ? block.element : ""
        visible: block.textual
        Layout.fillWidth: true
        text: block.setting.text ?? ""
        Accessible.name: block.setting.label ?? ""
        onTextEdited: Plugins.setFieldText(block.page, block.key, text)
    }
    Text {
        objectName: "description"
        visible: text !== ""
        Layout.fillWidth: true
        text: block.setting.description ?? ""
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 11
        lineHeight: 1.45
        wrapMode: Text.Wrap
    }
    ReachLine {
        visible: block.setting.network === true
        Layout.fillWidth: true
        pluginId: block.pluginId
        settingKey: block.key
        typed: line.text
    }
}
