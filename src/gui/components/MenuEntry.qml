// A menu row in the program's look: the label, a check mark for check rows, and on the right
// the key label or a submenu's arrow.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme

MenuItem {
    id: row
    // The key label shown on the right; empty for none.
    property string keys: ""
    implicitWidth: Math.max(180, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 30
    leftPadding: 8
    rightPadding: 8
    // The row draws its own marks.
    arrow: null
    indicator: null
    Accessible.name: text
    contentItem: RowLayout {
        spacing: 8
        Text {
            objectName: "check"
            visible: row.checkable
            Layout.preferredWidth: 12
            text: row.checked ? "✓" : ""
            color: Theme.brand
            font.pixelSize: 12
            font.weight: 600
        }
        Text {
            objectName: "label"
            Layout.fillWidth: true
            text: row.text
            color: row.enabled ? Theme.text : Theme.muted
            font.pixelSize: 13
            elide: Text.ElideRight
        }
        Text {
            objectName: "keys"
            visible: text !== ""
            leftPadding: 4
            text: row.subMenu ? "›" : row.keys
            color: Theme.muted
            font.pixelSize: 12
        }
    }
    background: Rectangle {
        radius: 6
        color: row.enabled && (row.highlighted || row.hovered) ? Theme.fade(Theme.text, 0.07) : "transparent"
    }
}
