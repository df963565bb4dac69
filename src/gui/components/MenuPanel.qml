// A menu in the program's look: a rounded panel whose rows, submenus' rows included, are
// MenuEntry rows.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

Menu {
    id: panel
    // The widest row's own width, so that no label or key is cut.
    readonly property real widest: {
        let w = 0
        for (let i = 0; i < count; ++i) {
            const row = itemAt(i)
            if (row)
                w = Math.max(w, row.implicitWidth)
        }
        return w
    }
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, widest + leftPadding + rightPadding)
    padding: 5
    delegate: Component {
        MenuEntry {}
    }
    background: Rectangle {
        implicitWidth: 200
        radius: 10
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
    }
}
