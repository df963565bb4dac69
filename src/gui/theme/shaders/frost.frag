#version 440
// A blur of the source under a mask: a rounded box (corner above 0) or a fade downwards
// (fadeTo above 0).
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 tap;       // the distance between two taps, in texture coordinates
    float lod;      // the mipmap level the taps read: each is an average of its texels
    vec2 box;       // the item's size in pixels
    float corner;
    float fadeFrom;
    float fadeTo;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec4 sum = vec4(0.0);
    float total = 0.0;
    // 7 x 7 taps over three deviations each way.
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) {
            float w = exp(-float(i * i + j * j) / 4.5);
            sum += textureLod(source, qt_TexCoord0 + vec2(float(i), float(j)) * tap, lod) * w;
            total += w;
        }
    }
    float mask = 1.0;
    if (corner > 0.0) {
        vec2 p = qt_TexCoord0 * box;
        vec2 q = abs(p - box * 0.5) - (box * 0.5 - vec2(corner));
        float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - corner;
        mask = clamp(0.5 - d, 0.0, 1.0);
    }
    if (fadeTo > fadeFrom)
        mask *= 1.0 - clamp((qt_TexCoord0.y - fadeFrom) / (fadeTo - fadeFrom), 0.0, 1.0);
    fragColor = sum / total * mask * qt_Opacity;
}
