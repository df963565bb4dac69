// A plugin badge as a tag in the badge's colour; nothing for a badge without one.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Tag {
    id: badgeTag
    property string badge
    visible: Widgets.badgeKnown(badge)
    text: Widgets.badgeLabel(badge)
    textColor: Widgets.badgeColor(badge)
    background: Theme.fade(Widgets.badgeColor(badge), 0.14)
}
