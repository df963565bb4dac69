// The browser window around a sample page drawn in place of the web view (which draws only
// with OpenGL).
import QtQuick
import Wendloft.BrowserWindow

BrowserWindow {
    id: screen

    BrowserSamplePage {
        parent: screen.pageArea
        anchors.fill: parent
    }
}
