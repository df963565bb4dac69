// The Plugin Market tab: a loading line, an error with a retry, an empty notice, or the
// category chips and one shelf of cards per category.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Plugins

ColumnLayout {
    id: market
    objectName: "market"
    property Page page
    readonly property string state_: Plugins.marketState

    spacing: 16

    RowLayout {
        objectName: "market-loading"
        visible: market.state_ === "loading"
        Layout.margins: 16
        spacing: 10
        BusyIndicator {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            running: parent.visible
        }
        Text {
            text: Texts.t("plugins.official.loading")
            color: Theme.muted
            font.pixelSize: 13
        }
    }
    MarketNotice {
        objectName: "market-error"
        visible: market.state_ === "error"
        Layout.fillWidth: true
        text: Plugins.marketError
        retry: true
    }
    MarketNotice {
        objectName: "market-empty"
        visible: market.state_ === "empty"
        Layout.fillWidth: true
        text: Texts.t("plugins.market.empty")
    }
    Categories {
        visible: market.state_ === "entries"
        Layout.fillWidth: true
    }
    MarketNotice {
        objectName: "market-none"
        visible: market.state_ === "entries" && shelves.count === 0
        Layout.fillWidth: true
        text: Plugins.noShelfText
    }
    Repeater {
        id: shelves
        model: market.state_ === "entries" ? Plugins.shelves : null
        delegate: ColumnLayout {
            id: shelf
            required property string key
            required property string title
            required property int total
            required property bool heading
            objectName: "shelf-" + key
            Layout.fillWidth: true
            spacing: 10
            Row {
                objectName: "heading"
                visible: shelf.heading
                topPadding: 6
                leftPadding: 2
                rightPadding: 2
                spacing: 8
                Text {
                    anchors.baseline: count.baseline
                    text: shelf.title
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                    font.weight: 600
                }
                Text {
                    id: count
                    objectName: "count"
                    text: String(shelf.total)
                    color: Theme.muted
                    font.pixelSize: 12
                }
            }
            Cards {
                id: grid
                objectName: "market-cards-" + shelf.key
                Layout.fillWidth: true
                model: Plugins.shelf(shelf.key)
                delegate: MarketCard {
                    required property string key
                    Layout.preferredWidth: grid.cellWidth
                    Layout.fillHeight: true
                    page: market.page
                }
            }
        }
    }
}
