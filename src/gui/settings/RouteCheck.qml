// A checkbox of a rule's conditions, keyed by its key: a click only asks (toggled), the owner
// decides what checked shows.
import QtQuick
import Wendloft.Theme

Item {
    id: box
    property string key
    property string text
    property bool checked
    signal toggled(bool on)

    objectName: key
    implicitWidth: mark.width + 6 + caption.implicitWidth
    implicitHeight: Math.max(18, caption.implicitHeight)
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked

    Rectangle {
        id: mark
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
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
    Text {
        id: caption
        x: mark.width + 6
        anchors.verticalCenter: parent.verticalCenter
        text: box.text
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 12
        wrapMode: Text.NoWrap
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onPressed: box.forceActiveFocus()
        onClicked: box.toggled(!box.checked)
    }
}
