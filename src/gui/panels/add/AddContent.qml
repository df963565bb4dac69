// The panel's content, shared by the dialog and the add window: the link row (the field for
// one link, the area for several) with its round buttons, then the layers area: the options
// layer while choosing, the route card, the batch layer, the method list and the hint bar.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Rectangle {
    id: content
    objectName: "add-content"
    // The add window's sizes; the dialog's otherwise.
    property bool window: false
    // The layers area is hidden (it keeps its place, so that the height is measured).
    property bool hidden: false
    property color background: Theme.window
    // The host's record (the batch list keeps its scroll position there).
    property AddState record: null
    readonly property int inset: window ? 18 : 14
    readonly property int fieldSize: window ? 22 : 15
    readonly property int diameter: window ? 34 : 28
    // Escape without modifiers was pressed.
    signal escaped()

    color: background
    implicitHeight: column.implicitHeight

    // The panel's keys, from whichever of its items has the focus.
    function keys(event: KeyEvent) {
        const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
        if (enter && (event.modifiers & Qt.ControlModifier) && (AddLogic.batch || AddLogic.configuring)) {
            event.accepted = true
            AddLogic.submit()
            return
        }
        if ((event.key === Qt.Key_Down || event.key === Qt.Key_Up) && !AddLogic.choosing && !AddLogic.batch
                && AddLogic.candidates.length >= 2) {
            event.accepted = true
            AddLogic.moveSelection(event.key === Qt.Key_Down ? 1 : -1)
            return
        }
        if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
            event.accepted = true
            content.escaped()
        }
    }
    // The field asks for the focus on every change, except in the advanced layer.
    function claimFocus() {
        if (!content.visible || !AddLogic.adding || AddLogic.configuring) return
        if (AddLogic.batch) {
            // The batch options' time input keeps the focus it was given.
            if (!urls.activeFocus && !content.holdsFocus(layers)) urls.forceActiveFocus()
        } else if (!url.activeFocus) {
            url.forceActiveFocus()
        }
    }
    // Whether the window's focused item lies inside the item.
    function holdsFocus(item: Item): bool {
        for (let at = content.Window.activeFocusItem; at !== null; at = at.parent) {
            if (at === item) return true
        }
        return false
    }
    function pasteInto(field: TextInput) {
        if (!AddLogic.pasteClipboard()) field.paste()
    }

    Keys.onPressed: (event) => content.keys(event)
    Component.onCompleted: focusLater.restart()
    Connections {
        target: AddLogic
        function onChanged() { focusLater.restart() }
    }
    // After the bindings of a change have settled (the dialog may just have opened).
    Timer {
        id: focusLater
        interval: 0
        onTriggered: content.claimFocus()
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        RowLayout {
            id: linkRow
            objectName: "link-row"
            Layout.fillWidth: true
            Layout.minimumHeight: 52
            Layout.topMargin: content.inset
            Layout.bottomMargin: content.inset
            Layout.leftMargin: content.inset + 2
            Layout.rightMargin: AddLogic.batch ? content.inset + 2 : content.inset - 4
            spacing: content.inset - 4

            TextField {
                id: url
                objectName: "url"
                visible: !AddLogic.batch
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: AddLogic.draft
                placeholderText: Texts.t("add.input.placeholder")
                placeholderTextColor: Theme.muted
                color: Theme.text
                selectionColor: Theme.fade(Theme.brand, 0.35)
                selectedTextColor: Theme.text
                font.pixelSize: content.fieldSize
                leftPadding: 0
                rightPadding: 0
                background: null
                selectByMouse: true
                Accessible.name: Texts.t("add.input.label")
                onTextEdited: AddLogic.setDraft(text)
                onAccepted: AddLogic.submit()
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Paste)) {
                        if (AddLogic.pasteClipboard()) event.accepted = true
                        return
                    }
                    content.keys(event)
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    cursorShape: Qt.IBeamCursor
                    onClicked: (mouse) => {
                        urlMenu.field = url
                        urlMenu.popup(url, mouse.x, mouse.y)
                    }
                }
                FieldMenu {
                    id: urlMenu
                    onPasteAsked: content.pasteInto(url)
                }
            }

            ScrollView {
                id: area
                visible: AddLogic.batch
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Layout.preferredHeight: Math.max(2, Math.min(8, urls.lineCount)) * urls.lineHeightPx + urls.topPadding
                                        + urls.bottomPadding
                TextArea {
                    id: urls
                    objectName: "urls"
                    readonly property real lineHeightPx: fontMetrics.height
                    text: AddLogic.draft
                    color: Theme.text
                    selectionColor: Theme.fade(Theme.brand, 0.35)
                    selectedTextColor: Theme.text
                    font.pixelSize: 13
                    wrapMode: TextEdit.NoWrap
                    leftPadding: 0
                    rightPadding: 0
                    background: null
                    selectByMouse: true
                    Accessible.name: Texts.t("add.input.label")
                    onTextChanged: if (text !== AddLogic.draft) AddLogic.setDraft(text)
                    Keys.onPressed: (event) => content.keys(event)
                    FontMetrics {
                        id: fontMetrics
                        font: urls.font
                    }
                }
            }

            CircleButton {
                objectName: "browser"
                visible: !AddLogic.batch && AddLogic.browser
                diameter: content.diameter
                icon: "Globe"
                label: Texts.t("add.browser")
                tooltip: true
                onClicked: AddLogic.openBrowser()
            }
            CircleButton {
                objectName: "submit"
                visible: !AddLogic.batch
                diameter: content.diameter
                primary: true
                enabled: AddLogic.submitEnabled
                icon: "ArrowDown"
                label: Texts.t("add.submit")
                onClicked: AddLogic.submit()
            }
        }

        ColumnLayout {
            id: layers
            objectName: "layers"
            Layout.fillWidth: true
            spacing: 0
            opacity: content.hidden ? 0 : 1
            enabled: !content.hidden

            AdvancedPanel {
                Layout.fillWidth: true
                visible: AddLogic.configuring
            }
            Choices {
                Layout.fillWidth: true
                visible: AddLogic.choosing && !AddLogic.configuring
            }
            RouteCard {
                Layout.fillWidth: true
                visible: AddLogic.routeShown && !AddLogic.configuring
            }
            BatchPanel {
                Layout.fillWidth: true
                visible: AddLogic.batch
                record: content.record
            }
            MethodList {
                Layout.fillWidth: true
                visible: AddLogic.methodsShown
            }
            HintBar {
                Layout.fillWidth: true
            }
        }
    }
}
