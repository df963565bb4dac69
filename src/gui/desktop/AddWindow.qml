// The add window's content: the New Download panel, following the window's height. The
// window follows contentHeight; done() asks the window to close, which ends the add dialog
// (Escape), and hides the window once the dialog ended from within.
import QtQuick
import Wendloft.Panels.Add as Panels

Panels.AddWindow {
    id: panel
    objectName: "add-window"
    // The height the content asks for; the window follows it.
    property real contentHeight: 104
    readonly property bool adding: Panels.AddLogic.adding
    signal done()

    followsHeight: true
    // The window follows this: a change of it resizes the window.
    implicitHeight: contentHeight
    focus: true
    onMeasured: (h) => panel.contentHeight = h
    onEscaped: panel.done()
    onAddingChanged: if (!adding) panel.done()
}
