// A task's progress bar that jumps to each new fraction.
import QtQuick

Bar {
    animated: false
}
