// The downloads page: a header with the summary, the file-type menu and the filter, then the
// list: four status sections with fading bulk actions and batch rows, or a flat list.
// (The delegate is a file of its own: Qt 6.4's ListView refuses to create bound delegates.)
import QtQuick
import QtQuick.Controls
import Wendloft.Components
import Wendloft.Pages.Downloads

Item {
    id: page

    ListView {
        id: list
        objectName: "downloads"
        anchors.fill: parent
        topMargin: 52
        bottomMargin: 40
        clip: false
        boundsBehavior: Flickable.StopAtBounds
        model: DownloadsLogic.entries
        ScrollBar.vertical: ScrollBar {
            topPadding: 52
        }

        HoverHandler {
            id: listHover
            onHoveredChanged: if (!hovered) DownloadsLogic.hover = 0
        }

        delegate: EntryLine {
            width: ListView.view.width
            height: implicitHeight
        }
    }

    ToastStack {
        objectName: "toasts"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
    }

    // Texts of the list's rows follow the language.
    Connections {
        target: TextCatalog
        function onRevisionChanged() { DownloadsLogic.update() }
    }
}
