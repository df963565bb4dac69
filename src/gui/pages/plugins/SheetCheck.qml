// A checkbox of the install sheet: its label wraps, and an update's permissions carry the
// "New" tag after it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components

RowLayout {
    id: row
    property alias checked: box.checked
    property string text
    property string key
    property bool isNew
    property int size: 13
    property int weight: 400
    signal toggled(bool on)

    spacing: 8

    CheckBox {
        id: box
        objectName: row.key
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        padding: 0
        spacing: 8
        focusPolicy: Qt.NoFocus
        text: row.text
        Accessible.name: row.text
        onToggled: row.toggled(checked)
        indicator: Rectangle {
            x: box.leftPadding
            y: Math.min((box.height - height) / 2, 2)
            implicitWidth: 16
            implicitHeight: 16
            radius: 4
            color: box.checked ? Theme.brand : "transparent"
            border.width: box.checked ? 0 : 1
            border.color: Theme.muted
            Image {
                anchors.centerIn: parent
                width: 11
                height: 11
                sourceSize.width: 22
                sourceSize.height: 22
                visible: box.checked
                source: Theme.icon("Check", "#ffffff")
            }
        }
        contentItem: Text {
            objectName: "label"
            leftPadding: 16 + 8
            text: row.text
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: row.size
            font.weight: row.weight
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }
    }
    Tag {
        objectName: "new"
        visible: row.isNew
        Layout.alignment: Qt.AlignVCenter
        text: Texts.t("plugins.install.new")
        textColor: "#3fb6a8"
        background: Qt.rgba(0x3f / 255, 0xb6 / 255, 0xa8 / 255, 31 / 255)
    }
}
