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

        // Rows that arrive before the list has laid out its lines (or above its first one)
        // are put above the view, which moves the origin and leaves the header scrolled away.
        // A list at its top stays at its top.
        property bool atTop: true
        onContentYChanged: atTop = contentY <= originY - topMargin + 0.5
        onOriginYChanged: if (atTop) contentY = originY - topMargin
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

    // Texts of the list's rows follow the language.
    Connections {
        target: TextCatalog
        function onRevisionChanged() { DownloadsLogic.update() }
    }
}
