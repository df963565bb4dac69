// The line between two rows of a card.
import QtQuick
import Wendloft.Theme

Rectangle {
    height: 1
    color: Theme.border
}
