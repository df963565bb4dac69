// The search page's header: its title, the field, and the hint, the count or that nothing
// matches.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Search

Column {
    id: header
    objectName: "header"

    topPadding: 20
    leftPadding: 10
    rightPadding: 10
    bottomPadding: 16
    spacing: 14

    Text {
        objectName: "search-title"
        text: Texts.t("search.title")
        color: Theme.text
        font.pixelSize: 28
        font.bold: true
    }
    SearchField {
        width: Math.min(560, header.width - header.leftPadding - header.rightPadding)
    }
    Text {
        objectName: "search-line"
        width: header.width - header.leftPadding - header.rightPadding
        text: SearchLogic.line
        color: Theme.muted
        font.pixelSize: 12
        elide: Text.ElideRight
    }
}
