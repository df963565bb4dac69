// The settings window's content: the sidebar of panes and the pane shown, with its title,
// the error line of the last refused write and the pane's body.
pragma ComponentBehavior: Bound
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Settings

Rectangle {
    id: root
    objectName: "settings-window"
    property SettingsBridge page
    readonly property var sections: page ? page.sections : []

    color: Theme.window

    PaneBodies { id: bodies }

    // One titled list of entries, bound to the page's pane.
    component Section: Column {
        id: section
        required property var modelData
        property SettingsBridge page
        width: parent ? parent.width : 0
        spacing: 1
        Text {
            objectName: "section-title"
            visible: section.modelData.title !== ""
            leftPadding: 10
            topPadding: 10
            bottomPadding: 4
            width: section.width
            text: section.modelData.title !== "" ? Texts.t(section.modelData.title) : ""
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            font.weight: 600
            elide: Text.ElideRight
        }
        Repeater {
            model: section.modelData.panes
            delegate: NavEntry {
                required property var modelData
                objectName: "nav-" + modelData.id
                label: Texts.t(modelData.title)
                current: section.page !== null && section.page.pane === modelData.id
                onChosen: section.page.pane = modelData.id
            }
        }
    }

    Row {
        anchors.fill: parent

        Rectangle {
            id: sidebar
            objectName: "sidebar"
            width: 180
            height: parent.height
            color: Theme.surface

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.border
            }
            DragStrip { id: sideStrip }
            Flickable {
                id: panes
                objectName: "panes"
                anchors.top: sideStrip.bottom
                anchors.bottom: foot.top
                width: parent.width - 1
                contentHeight: list.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: list
                    x: 10
                    width: panes.width - 20
                    topPadding: 4
                    bottomPadding: 12
                    Repeater {
                        model: root.sections.slice(0, 3)
                        delegate: Section { page: root.page }
                    }
                }
            }
            Column {
                id: foot
                objectName: "panes-foot"
                anchors.bottom: parent.bottom
                width: parent.width - 1
                topPadding: 6
                bottomPadding: 12
                leftPadding: 10
                rightPadding: 10
                Rectangle {
                    x: -10
                    width: foot.width
                    height: 1
                    color: Theme.border
                }
                Item {
                    width: 1
                    height: 6
                }
                Repeater {
                    model: root.sections.slice(3)
                    delegate: Section {
                        page: root.page
                        width: foot.width - 20
                    }
                }
            }
        }

        Item {
            objectName: "pane-column"
            width: Math.max(0, root.width - sidebar.width)
            height: parent.height

            DragStrip { id: paneStrip }
            Flickable {
                id: scroll
                objectName: "pane-scroll"
                anchors.top: paneStrip.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                contentHeight: paneBody.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: paneBody
                    width: scroll.width
                    leftPadding: 28
                    rightPadding: 28
                    bottomPadding: 28
                    spacing: 20
                    Text {
                        objectName: "pane-title"
                        width: paneBody.width - 56
                        text: root.page ? Texts.t(root.page.titleKey) : ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 20
                        font.weight: 600
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "pane-error"
                        visible: text !== ""
                        width: paneBody.width - 56
                        text: root.page ? root.page.error : ""
                        textFormat: Text.PlainText
                        color: Theme.danger
                        font.pixelSize: 12
                        lineHeight: 1.4
                        wrapMode: Text.Wrap
                    }
                    Loader {
                        id: body
                        // Each pane's body comes with its own file (PaneBodies).
                        readonly property string file: root.page && root.page.known ? bodies.source(root.page.pane) : ""
                        // The body is made with the page, so that its controls start as they
                        // are instead of sliding there from their empty state.
                        function load() {
                            if (file === "") {
                                setSource("")
                            } else {
                                setSource(Qt.resolvedUrl(file), {page: root.page})
                            }
                        }
                        objectName: root.page && root.page.known ? "pane-" + root.page.pane : ""
                        visible: root.page !== null && root.page.known
                        width: paneBody.width - 56
                        onFileChanged: load()
                        Component.onCompleted: load()
                        Binding {
                            target: body.item
                            property: "page"
                            value: root.page
                            when: body.item !== null
                        }
                    }
                }
            }
        }
    }

    ToastStack {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
    }
}
