// A checkbox with its label, muted and small.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

CheckBox {
    id: box
    property int size: 12
    padding: 0
    spacing: 6
    font.pixelSize: size
    focusPolicy: Qt.NoFocus
    Accessible.name: text
    indicator: Rectangle {
        x: box.leftPadding
        y: (box.height - height) / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 4
        color: box.checked ? Theme.brand : "transparent"
        border.width: box.checked ? 0 : 1
        border.color: Theme.muted
        Image {
            anchors.centerIn: parent
            width: 10
            height: 10
            sourceSize.width: 20
            sourceSize.height: 20
            visible: box.checked
            source: Theme.icon("Check", "#ffffff")
        }
    }
    contentItem: Text {
        leftPadding: box.indicator.width + box.spacing
        text: box.text
        color: Theme.muted
        font.pixelSize: box.size
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
