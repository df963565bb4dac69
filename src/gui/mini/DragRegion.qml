// A part of the card that moves the window: a press starts the move, the release ends it.
// Positions are on the screen. Clicks on the controls above it stay theirs.
import QtQuick

MouseArea {
    id: region
    signal dragStarted(point at)
    signal dragMoved(point at)
    signal dragEnded()

    acceptedButtons: Qt.LeftButton
    onPressed: (mouse) => region.dragStarted(region.mapToGlobal(mouse.x, mouse.y))
    onPositionChanged: (mouse) => {
        if (region.pressed) region.dragMoved(region.mapToGlobal(mouse.x, mouse.y))
    }
    onReleased: region.dragEnded()
    onCanceled: region.dragEnded()
}
