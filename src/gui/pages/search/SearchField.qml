// The search field: a magnifier, the text of the query and, while there is one, "Clear".
// Escape empties it too; the focus stays in the field.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Search

Rectangle {
    id: box
    objectName: "search-field"
    // The field takes the focus each time the page opens.
    onVisibleChanged: if (visible) focusLater.start()
    Component.onCompleted: if (visible) focusLater.start()
    Timer {
        id: focusLater
        interval: 0
        onTriggered: input.forceActiveFocus()
    }

    height: 36
    radius: 10
    color: Theme.frost
    border.width: 1
    border.color: Theme.border

    function clear() {
        SearchLogic.clear()
        input.forceActiveFocus()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        Image {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            sourceSize.width: 32
            sourceSize.height: 32
            source: Theme.icon("Search", Theme.muted)
        }
        TextInput {
            id: input
            objectName: "query"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: SearchLogic.query
            color: Theme.text
            selectionColor: Theme.fade(Theme.brand, 0.35)
            selectedTextColor: Theme.text
            font.pixelSize: 14
            clip: true
            selectByMouse: true
            Accessible.role: Accessible.EditableText
            Accessible.name: Texts.t("search.field")
            onTextEdited: SearchLogic.setQuery(text)
            Keys.onEscapePressed: box.clear()

            Text {
                objectName: "placeholder"
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.t("search.field")
                color: Theme.muted
                font.pixelSize: 14
                visible: input.text === ""
            }
        }
        ActionButton {
            objectName: "clear"
            visible: SearchLogic.query !== ""
            icon: "Cross"
            label: Texts.t("search.clear")
            onClicked: box.clear()
        }
    }
}
