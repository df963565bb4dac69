// One fact line of the Details tab: a label of fixed width, then the value drawn by the
// children given here, which take the free width.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme

RowLayout {
    id: info
    property string label
    default property alias value: place.data

    spacing: 12

    Text {
        objectName: "label"
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 78
        Layout.minimumWidth: 78
        text: info.label
        textFormat: Text.PlainText
        color: Theme.muted
        font.pixelSize: 12
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Item {
        id: place
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        implicitHeight: childrenRect.height
    }
}
