// A group's header row in the batch list: the method's name and how many of its links are
// on (a press folds or unfolds the group), its options menu and its method menu.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

RowLayout {
    id: header
    property int group: 0
    property string name
    property string count
    property string options
    property bool methods: false
    property bool closed: false
    objectName: "group" + group
    height: 28
    spacing: 6

    Item {
        id: toggle
        objectName: "group-toggle" + header.group
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.fillHeight: true
        Layout.leftMargin: 6
        Accessible.role: Accessible.Button
        Accessible.name: header.name
        RowLayout {
            anchors.fill: parent
            spacing: 6
            Image {
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                sourceSize.width: 24
                sourceSize.height: 24
                source: Theme.icon(header.closed ? "ChevronRight" : "ChevronDown", Theme.muted)
            }
            Text {
                objectName: "group-name"
                Layout.minimumWidth: 0
                Layout.maximumWidth: implicitWidth
                text: header.name
                color: Theme.text
                font.pixelSize: 12
                font.weight: 600
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
            Text {
                objectName: "group-count"
                text: header.count
                color: Theme.muted
                font.pixelSize: 11
                wrapMode: Text.NoWrap
            }
            Item {
                Layout.fillWidth: true
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: AddLogic.toggleGroup(header.group)
        }
    }
    MenuButton {
        objectName: "group-options" + header.group
        visible: header.options !== ""
        text: header.options
        group: header.group
        onChosen: (key, index) => AddLogic.pickGroupOption(header.group, key, index)
    }
    MenuButton {
        objectName: "group-method" + header.group
        Layout.rightMargin: 6
        visible: header.methods
        text: Texts.t("add.batch.change")
        group: header.group
        methods: true
        onChosen: (key, index) => AddLogic.chooseMethod(header.group, index)
    }
    Item {
        visible: !header.methods
        Layout.preferredWidth: 0
        Layout.rightMargin: 6
    }
}
