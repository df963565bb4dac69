// The options layer: the resolution's progress or error, else the resource's heading, its
// option rows and the checkbox that remembers the picks for the site.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Item {
    id: layer
    objectName: "choices"
    // A resolved resource shows; progress and errors come first.
    readonly property bool shown: !AddLogic.resolving && AddLogic.resolveError === "" && AddLogic.resolved
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.border
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        RowLayout {
            objectName: "resolving"
            visible: AddLogic.resolving
            spacing: 10
            BusyIndicator {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                padding: 0
                running: AddLogic.resolving
            }
            Text {
                text: Texts.t("add.resolving")
                color: Theme.muted
                font.pixelSize: 13
            }
        }
        Text {
            objectName: "resolve-error"
            Layout.fillWidth: true
            visible: !AddLogic.resolving && AddLogic.resolveError !== ""
            text: AddLogic.resolveError
            color: Theme.danger
            font.pixelSize: 12
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            objectName: "heading"
            Layout.fillWidth: true
            visible: layer.shown && AddLogic.title !== ""
            spacing: 3
            Text {
                objectName: "heading-title"
                Layout.fillWidth: true
                text: AddLogic.title
                color: Theme.text
                font.pixelSize: 14
                font.weight: 600
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "heading-subtitle"
                Layout.fillWidth: true
                visible: text !== ""
                text: AddLogic.subtitle
                color: Theme.muted
                font.pixelSize: 11
                elide: Text.ElideRight
            }
        }
        OptionRows {
            Layout.fillWidth: true
            visible: layer.shown
        }
        CheckRow {
            objectName: "remember-picks"
            visible: layer.shown && AddLogic.rememberPicksLabel !== ""
            text: AddLogic.rememberPicksLabel
            checked: AddLogic.rememberPicks
            onToggled: AddLogic.rememberPicks = checked
        }
    }
}
