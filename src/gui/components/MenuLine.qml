// A menu's separator in the program's look.
import QtQuick
import QtQuick.Controls
import Wendloft.Theme

MenuSeparator {
    topPadding: 4
    bottomPadding: 4
    contentItem: Rectangle {
        implicitHeight: 1
        color: Theme.border
    }
}
