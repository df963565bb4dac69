// The downloads page: a header with the summary, the file-type menu and the filter, then the
// list: four status sections with fading bulk actions and batch rows, or a flat list.
// (Not "ComponentBehavior: Bound": Qt 6.4's ListView refuses to create bound delegates.)
import QtQuick
import QtQuick.Controls
import Wendloft.Theme
import Wendloft.Components
import Wendloft.TaskList
import Wendloft.Pages.Downloads

Item {
    id: page
    // The section of the line under the pointer; 0 for none.
    property int hover: 0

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
            onHoveredChanged: if (!hovered) page.hover = 0
        }

        delegate: TaskItem {
            id: line
            required property string key
            required property string type
            required property string title
            required property int count
            required property int sec
            required property bool inside
            required property bool last
            required property var row
            required property var buttons

            objectName: key
            width: ListView.view.width
            height: implicitHeight
            indented: inside

            HoverHandler {
                onHoveredChanged: if (hovered && page.hover !== line.sec) page.hover = line.sec
            }

            Loader {
                width: parent.width
                active: line.type === "header"
                visible: active
                sourceComponent: PageHeader {
                    empty: DownloadsLogic.empty
                }
            }
            Loader {
                width: parent.width
                active: line.type === "section"
                visible: active
                sourceComponent: SectionHeader {
                    title: line.title
                    count: line.count
                    SectionActions {
                        shown: page.hover === line.sec
                        buttons: line.buttons
                        onClicked: (key) => DownloadsLogic.sectionAction(line.key, key)
                    }
                }
            }
            Loader {
                width: parent.width
                active: line.type === "batch"
                visible: active
                sourceComponent: BatchRow {
                    objectName: "row"
                    batch: line.row
                    last: line.last
                }
            }
            Loader {
                width: parent.width
                active: line.type === "task"
                visible: active
                sourceComponent: TaskRow {
                    objectName: "row"
                    task: line.row
                    last: line.last
                }
            }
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
