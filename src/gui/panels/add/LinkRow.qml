// A link's row in the batch list: its switch, the link (muted while off) and whether it is
// already a task.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

RowLayout {
    id: line
    property int group: 0
    property int link: 0
    property string url
    property bool on: false
    property bool exists: false
    objectName: "link" + group + "-" + link
    height: 28
    spacing: 8

    CheckRow {
        objectName: "on" + line.group + "-" + line.link
        Layout.leftMargin: 24
        text: ""
        checked: line.on
        Accessible.name: line.url
        onToggled: AddLogic.setLink(line.group, line.link, checked)
    }
    Text {
        objectName: "url"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        text: line.url
        color: line.on ? Theme.text : Theme.muted
        font.pixelSize: 12
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    Text {
        objectName: "in-list"
        Layout.rightMargin: 6
        visible: line.exists
        text: Texts.t("add.batch.in_list")
        color: Theme.muted
        font.pixelSize: 11
        wrapMode: Text.NoWrap
    }
    Item {
        visible: !line.exists
        Layout.preferredWidth: 0
        Layout.rightMargin: 6
    }
}
