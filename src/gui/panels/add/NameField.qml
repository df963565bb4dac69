// A text field that offers names: while it has the focus, a list under it shows the offered
// names that begin with what is typed (all of them while it is empty); a click or Enter on
// the highlighted one takes it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

TextField {
    id: field
    property var names: []
    // The offered names that fit the text.
    readonly property var fitting: {
        const typed = text.trim().toLowerCase()
        return names.filter(n => n.toLowerCase().startsWith(typed) && n.toLowerCase() !== typed)
    }
    property int highlighted: -1
    // A name was taken from the list.
    signal picked(string name)
    // Enter with no name highlighted.
    signal entered()

    color: Theme.text
    placeholderTextColor: Theme.muted
    selectionColor: Theme.fade(Theme.brand, 0.35)
    selectedTextColor: Theme.text
    font.pixelSize: 12
    selectByMouse: true
    onActiveFocusChanged: highlighted = -1
    onTextEdited: highlighted = -1

    Keys.onPressed: (event) => {
        if (!suggestions.visible) return
        if (event.key === Qt.Key_Down) {
            highlighted = Math.min(highlighted + 1, fitting.length - 1)
            event.accepted = true
        } else if (event.key === Qt.Key_Up) {
            highlighted = Math.max(highlighted - 1, -1)
            event.accepted = true
        }
    }
    onAccepted: {
        if (suggestions.visible && highlighted >= 0 && highlighted < fitting.length) {
            picked(fitting[highlighted])
            highlighted = -1
        } else {
            entered()
        }
    }

    Popup {
        id: suggestions
        objectName: "suggestions"
        y: field.height + 2
        width: Math.max(field.width, 180)
        padding: 4
        visible: field.activeFocus && field.fitting.length > 0
        closePolicy: Popup.NoAutoClose
        focus: false
        background: Rectangle {
            radius: 8
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
        }
        Column {
            Repeater {
                model: field.fitting
                delegate: Rectangle {
                    id: entry
                    required property string modelData
                    required property int index
                    objectName: "suggestion-" + modelData
                    width: suggestions.availableWidth
                    height: 26
                    radius: 6
                    color: index === field.highlighted || entryMouse.containsMouse ? Theme.fade(Theme.text, 0.07)
                                                                                   : "transparent"
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 8
                        text: entry.modelData
                        color: Theme.text
                        font.pixelSize: 12
                    }
                    MouseArea {
                        id: entryMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: field.picked(entry.modelData)
                    }
                }
            }
        }
    }
}
