// A part of the card that moves the window: a press starts the move, the release ends it.
// Clicks on the controls above it stay theirs.
import QtQuick

MouseArea {
    id: region
    signal dragStarted()
    signal dragMoved()
    signal dragEnded()

    acceptedButtons: Qt.LeftButton
    onPressed: region.dragStarted()
    onPositionChanged: if (region.pressed) region.dragMoved()
    onReleased: region.dragEnded()
    onCanceled: region.dragEnded()
}
