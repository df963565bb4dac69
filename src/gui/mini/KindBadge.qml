// The circular file-kind badge: the kind's colour at 15 % behind its icon.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

Rectangle {
    id: badge
    property real diameter: 36
    property string kind
    readonly property color kindColor: Theme.kindColor(kind)

    Layout.preferredWidth: diameter
    Layout.preferredHeight: diameter
    Layout.minimumWidth: diameter
    implicitWidth: diameter
    implicitHeight: diameter
    radius: diameter / 2
    color: Theme.fade(kindColor, 0.15)

    Image {
        anchors.centerIn: parent
        width: badge.diameter * 0.47
        height: width
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: Theme.icon(Theme.kindIcon(badge.kind), badge.kindColor)
    }
}
