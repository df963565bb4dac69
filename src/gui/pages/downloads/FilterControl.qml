// The segmented filter: All, Active, Completed, Failed.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Bridge
import Wendloft.Pages.Downloads

Rectangle {
    id: control
    objectName: "filter"
    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: 8
    color: Theme.fade(Theme.text, 0.06)
    Accessible.role: Accessible.PageTabList
    Accessible.name: Texts.t("downloads.filter.label")

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: DownloadsLogic.filters
            delegate: Item {
                id: segment
                required property string modelData
                required property int index
                readonly property bool chosen: ViewModel.filter === index
                objectName: "filter-" + index
                implicitWidth: label.implicitWidth + 24
                implicitHeight: 24

                Rectangle {
                    // The chosen segment's shadow, one pixel below it.
                    visible: segment.chosen
                    x: 0
                    y: 1
                    width: parent.width
                    height: parent.height
                    radius: 6
                    color: Qt.rgba(0, 0, 0, 31 / 255)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: segment.chosen ? Theme.window : "transparent"
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: segment.modelData
                    color: segment.chosen ? Theme.text : Theme.muted
                    font.pixelSize: 12
                    font.weight: 500
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: DownloadsLogic.setFilter(segment.index)
                }
                Accessible.role: Accessible.PageTab
                Accessible.name: segment.modelData
            }
        }
    }
}
