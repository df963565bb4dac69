// The band under the title bar: a blur of the page behind it that fades out downwards, so
// that content scrolling under the bar fades away. Lets every event through.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: band
    // What scrolls under the bar.
    property Item source

    height: 64

    ShaderEffectSource {
        id: behind
        anchors.fill: parent
        sourceItem: band.source
        sourceRect: Qt.rect(0, 0, band.width, band.height)
        visible: false
    }
    FastBlur {
        id: blur
        anchors.fill: parent
        source: behind
        radius: 8
        visible: false
    }
    Rectangle {
        id: fade
        anchors.fill: parent
        visible: false
        gradient: Gradient {
            GradientStop { position: 0.5; color: "black" }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }
    OpacityMask {
        anchors.fill: parent
        source: blur
        maskSource: fade
    }
}
