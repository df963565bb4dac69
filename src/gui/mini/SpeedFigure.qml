// A speed with its number and unit apart, both on the bottom edge, the unit smaller, muted
// and raised by a tenth of the size.
import QtQuick
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Mini

Item {
    id: figure
    property real speed: 0
    property real size: 16
    readonly property var parts: TextCatalog.revision >= 0 ? CapsuleLogic.speedParts(speed) : ({})

    implicitWidth: number.implicitWidth + 3 + unit.implicitWidth
    implicitHeight: Math.max(number.implicitHeight, unit.implicitHeight + size * 0.1)
    Accessible.role: Accessible.StaticText
    Accessible.name: parts.label || ""

    Text {
        id: number
        objectName: "number"
        y: figure.height - height
        text: figure.parts.number || ""
        color: Theme.text
        font.pixelSize: figure.size
        font.bold: true
        wrapMode: Text.NoWrap
    }
    Text {
        id: unit
        objectName: "unit"
        x: number.implicitWidth + 3
        y: figure.height - height - figure.size * 0.1
        text: figure.parts.unit || ""
        color: Theme.muted
        font.pixelSize: Math.round(figure.size * 0.62)
        font.weight: 500
        wrapMode: Text.NoWrap
    }
}
