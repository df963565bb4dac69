// The band under the title bar: a blur of the page behind it that fades out downwards, so
// that content scrolling under the bar fades away. Lets every event through.
import QtQuick
import Wendloft.Theme

Item {
    id: band
    // What scrolls under the bar.
    property Item source

    height: 64

    Frost {
        anchors.fill: parent
        sourceItem: band.source
        sourceRect: Qt.rect(0, 0, band.width, band.height)
        radius: 8
        fadeFrom: 0.5
        fadeTo: 1
    }
}
