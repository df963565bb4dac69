// The market's search field, with a clear button while it holds text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

Rectangle {
    id: field
    objectName: "search"
    implicitWidth: 260
    implicitHeight: 32
    radius: 8
    color: Theme.surface
    border.width: 1
    border.color: input.activeFocus ? Theme.focus : Theme.border

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 6
        spacing: 8
        Image {
            Layout.preferredWidth: 15
            Layout.preferredHeight: 15
            sourceSize.width: 30
            sourceSize.height: 30
            source: Theme.icon("Search", Theme.muted)
        }
        TextField {
            id: input
            objectName: "plugins-search"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            background: null
            padding: 0
            placeholderText: Texts.t("plugins.market.search")
            placeholderTextColor: Theme.muted
            color: Theme.text
            font.pixelSize: 13
            selectByMouse: true
            Accessible.name: Texts.t("plugins.market.search")
            text: Plugins.search
            onTextEdited: Plugins.search = text
        }
        Rectangle {
            id: clear
            objectName: "plugins-search-clear"
            visible: Plugins.search !== ""
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            radius: 10
            color: clearMouse.containsMouse ? Theme.hover : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: Texts.t("plugins.market.search.clear")
            Image {
                anchors.centerIn: parent
                width: 10
                height: 10
                sourceSize.width: 20
                sourceSize.height: 20
                source: Theme.icon("Cross", Theme.muted)
            }
            MouseArea {
                id: clearMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: Plugins.search = ""
            }
        }
    }
}
