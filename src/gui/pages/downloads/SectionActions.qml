// A section's bulk-action buttons; they fade in while the pointer is over the section.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Pages.Downloads

Row {
    id: actions
    objectName: "section-actions"
    property bool shown: false
    // [{key, icon, label, danger}]
    property var buttons: []
    signal clicked(string key)

    height: 22
    spacing: 2
    opacity: shown ? 1 : 0
    visible: opacity >= 0.02
    Behavior on opacity {
        NumberAnimation { duration: 500; easing.type: Easing.OutCubic }
    }

    Repeater {
        model: actions.buttons
        delegate: SectionButton {
            required property var modelData
            objectName: modelData.key
            icon: modelData.icon
            label: modelData.label
            danger: modelData.danger
            onClicked: actions.clicked(modelData.key)
        }
    }
}
