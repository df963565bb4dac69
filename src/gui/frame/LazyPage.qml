// A part of the window made the first time it shows, and kept: a window that never shows it
// never holds it. The part is loaded from its file's address.
import QtQuick

Loader {
    id: lazy
    // The made item's object name.
    property string name: ""
    property bool made: false

    active: visible || made
    onLoaded: {
        made = true
        item.objectName = lazy.name
    }
}
