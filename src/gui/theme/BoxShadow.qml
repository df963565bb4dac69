// The soft shadow of a rounded box, placed under it. The shader is compiled with the program.
import QtQuick

Item {
    id: shadow
    // The box that casts it (a sibling), its corner radius, and the shadow's blur (about
    // three deviations), downward offset and colour.
    property Item target
    property real corner: 0
    property real blur: 20
    property real offsetY: 0
    property color color: Qt.rgba(0, 0, 0, 0.25)

    x: target ? target.x - blur : 0
    y: target ? target.y - blur + offsetY : 0
    width: target ? target.width + 2 * blur : 0
    height: target ? target.height + 2 * blur : 0

    ShaderEffect {
        anchors.fill: parent
        readonly property size box: Qt.size(shadow.width - 2 * shadow.blur, shadow.height - 2 * shadow.blur)
        readonly property real margin: shadow.blur
        readonly property real sigma: Math.max(0.5, shadow.blur / 3)
        readonly property real corner: shadow.corner
        readonly property color color: shadow.color
        fragmentShader: "qrc:/qt/qml/Wendloft/Theme/shaders/boxshadow.frag.qsb"
    }
}
