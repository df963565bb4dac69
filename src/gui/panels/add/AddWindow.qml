// The New Download panel as the whole content of the add window. Each frame it notes the
// layer, hides the layers area after a layer change until the window's height has caught up
// with the content (two frames at least, nine at most), reports the content's height and
// asks for one follow-up frame, so that a change of size is measured once the layout settled.
// Dragging the content moves the window.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Add

Rectangle {
    id: root
    objectName: "add-window-content"
    // The host resizes the window to the heights measured.
    property bool followsHeight: false
    readonly property AddState state: AddState {}
    // The content's height, measured each frame.
    signal measured(real h)
    // Escape without modifiers.
    signal escaped()

    color: Theme.window
    implicitHeight: content.implicitHeight
    Accessible.role: Accessible.Dialog
    Accessible.name: Texts.t("add.label")

    // One frame of the add window.
    function frame() {
        root.state.begin(AddLogic.layer, root.followsHeight, root.Window.height)
        const h = content.implicitHeight
        if (h > 0 && root.followsHeight) root.measured(h)
        if (root.state.end(h)) tick.request()
    }

    FrameTick {
        id: tick
        objectName: "frame-tick"
        onTick: root.frame()
    }
    // Frames in which something changed run the steps.
    Connections {
        target: AddLogic
        function onChanged() { tick.request() }
    }
    onHeightChanged: tick.request()
    Component.onCompleted: tick.request()

    MouseArea {
        objectName: "drag"
        anchors.fill: parent
        onPressed: if (root.Window.window) root.Window.window.startSystemMove()
    }

    AddContent {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: implicitHeight
        window: true
        hidden: root.state.holding
        background: Theme.window
        record: root.state
        focus: true
        onEscaped: root.escaped()
        onImplicitHeightChanged: tick.request()
    }
}
