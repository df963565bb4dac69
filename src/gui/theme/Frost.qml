// What lies behind an item, blurred, and cut to a rounded box or faded out downwards.
// The shader is compiled with the program.
import QtQuick

Item {
    id: frost
    // The item seen through, and the part of it under this one.
    property Item sourceItem
    property rect sourceRect
    property bool live: true
    // The blur's reach in pixels, about three deviations.
    property real radius: 16
    // The mask: a box with this corner radius (0: square corners), or, with fadeTo above
    // fadeFrom, full from the top down to fadeFrom and gone at fadeTo (shares of the height).
    property real corner: 0
    property real fadeFrom: 0
    property real fadeTo: 0

    // The taps stand this many pixels apart and read the mipmap level whose texels are as
    // wide, each the average of what it covers.
    readonly property real spacing: Math.max(1, frost.radius / 6)

    ShaderEffectSource {
        id: copy
        anchors.fill: parent
        sourceItem: frost.sourceItem
        sourceRect: frost.sourceRect
        live: frost.live
        visible: false
        smooth: true
        mipmap: true
    }
    ShaderEffect {
        anchors.fill: parent
        readonly property Item source: copy
        readonly property size tap: Qt.size(frost.spacing / Math.max(1, frost.width),
                                            frost.spacing / Math.max(1, frost.height))
        readonly property real lod: Math.log(frost.spacing) / Math.LN2
        readonly property size box: Qt.size(frost.width, frost.height)
        readonly property real corner: frost.corner
        readonly property real fadeFrom: frost.fadeFrom
        readonly property real fadeTo: frost.fadeTo
        fragmentShader: "qrc:/qt/qml/Wendloft/Theme/shaders/frost.frag.qsb"
    }
}
