// The search page: the header with its field and the line under it, then the tasks whose
// name or source holds the query, as plain task rows. The query stays when the page is left.
// (The delegate is a file of its own: Qt 6.4's ListView refuses to create bound delegates.)
import QtQuick
import QtQuick.Controls
import Wendloft.Pages.Search

Item {
    id: page

    ListView {
        id: list
        objectName: "search"
        anchors.fill: parent
        topMargin: 52
        bottomMargin: 40
        clip: false
        boundsBehavior: Flickable.StopAtBounds
        model: SearchLogic.rows
        ScrollBar.vertical: ScrollBar {
            topPadding: 52
        }

        delegate: SearchLine {
            width: ListView.view.width
            height: implicitHeight
        }
    }
}
