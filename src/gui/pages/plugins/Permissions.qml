// A plugin's Permissions section: every declared permission in its group, marked granted or
// not, with a Revoke button per granted cookie domain and each program's status and facts.
// The rows are made once per group and line and follow the plugin in place.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: section
    property string pluginId
    readonly property var list: Plugins.permissions(Plugins.revision, pluginId)
    readonly property var groups: list.groups ?? []
    readonly property bool busy: Plugins.busy(Plugins.revision, pluginId)

    objectName: "permissions"
    spacing: 0

    SectionTitle {
        Layout.fillWidth: true
        title: Texts.t("plugins.perm.title")
    }
    Text {
        objectName: "perm-none"
        visible: section.list.none === true
        text: Texts.t("plugins.perm.none")
        color: Theme.muted
        font.pixelSize: 12
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 14
        Repeater {
            model: section.groups.length
            delegate: ColumnLayout {
                id: group
                required property int index
                readonly property var data_: section.groups[index] ?? ({})
                readonly property var lines: data_.lines ?? []
                readonly property var cookies: data_.cookies ?? []
                readonly property var programs: data_.programs ?? []
                objectName: "perm-" + (data_.kind ?? "")
                Layout.fillWidth: true
                spacing: 6

                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: group.data_.title ?? ""
                    color: Theme.text
                    font.pixelSize: 12
                    font.weight: 600
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: group.lines.length
                    delegate: PermLine {
                        required property int index
                        readonly property var line: group.lines[index] ?? ({})
                        objectName: "line-" + index
                        Layout.fillWidth: true
                        text: line.text ?? ""
                        granted: line.granted === true
                        danger: line.danger === true
                    }
                }
                Repeater {
                    model: group.cookies.length
                    delegate: CookieLine {
                        required property int index
                        Layout.fillWidth: true
                        pluginId: section.pluginId
                        cookie: group.cookies[index] ?? ({})
                        busy: section.busy
                    }
                }
                Repeater {
                    model: group.programs.length
                    delegate: ColumnLayout {
                        id: program
                        required property int index
                        readonly property var entry: group.programs[index] ?? ({})
                        objectName: "exec-" + (entry.text ?? "")
                        Layout.fillWidth: true
                        spacing: 3
                        PermLine {
                            Layout.fillWidth: true
                            text: program.entry.text ?? ""
                            granted: program.entry.granted === true
                        }
                        ProgramStatus {
                            Layout.fillWidth: true
                            indent: 22
                            program: program.entry.program ?? ({})
                        }
                        ProgramInfo {
                            Layout.fillWidth: true
                            indent: 22
                            program: program.entry.program ?? ({})
                        }
                    }
                }
                Text {
                    objectName: "hint"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: group.data_.hint ?? ""
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.pixelSize: 11
                    lineHeight: 1.45
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
