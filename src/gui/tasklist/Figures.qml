// The figures column of a row: a text, or round buttons, at the right end of 76 pixels.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Item {
    id: figures
    // {text, buttons: [{key, icon, label, accent}]}
    property var shown: ({})
    signal clicked(string key)

    implicitWidth: 76
    implicitHeight: 28

    Text {
        objectName: "figure"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: text !== ""
        text: figures.shown.text || ""
        color: Theme.muted
        font.pixelSize: 12
    }
    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Repeater {
            model: figures.shown.buttons || []
            delegate: ActionButton {
                required property var modelData
                objectName: modelData.key
                icon: modelData.icon
                label: modelData.label
                active: modelData.accent
                onClicked: figures.clicked(modelData.key)
            }
        }
    }
}
