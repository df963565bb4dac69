#version 440
// The shadow of a rounded box: the box blurred by a Gaussian of deviation sigma, in closed
// form along x and summed over four steps along y.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 box;       // the box's size in pixels
    float margin;   // the room around the box, on every side
    float sigma;
    float corner;
    vec4 color;
};

vec2 erf2(vec2 x) {
    vec2 s = sign(x);
    vec2 a = abs(x);
    x = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    x *= x;
    return s - s / (x * x);
}

float gaussian(float x, float s) {
    return exp(-(x * x) / (2.0 * s * s)) / (2.50662827 * s);
}

// The blurred box's coverage along a row at height y (from the centre) at x.
float row(float x, float y, vec2 half_) {
    float delta = min(half_.y - corner - abs(y), 0.0);
    float curved = half_.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
    vec2 integral = 0.5 + 0.5 * erf2((x + vec2(-curved, curved)) * (0.70710678 / sigma));
    return integral.y - integral.x;
}

void main() {
    vec2 half_ = box * 0.5;
    vec2 p = qt_TexCoord0 * (box + vec2(2.0 * margin)) - vec2(margin) - half_;
    float low = p.y - half_.y;
    float high = p.y + half_.y;
    float start = clamp(-3.0 * sigma, low, high);
    float end = clamp(3.0 * sigma, low, high);
    float stepY = (end - start) / 4.0;
    float y = start + stepY * 0.5;
    float value = 0.0;
    for (int i = 0; i < 4; ++i) {
        value += row(p.x, p.y - y, half_) * gaussian(y, sigma) * stepY;
        y += stepY;
    }
    fragColor = vec4(color.rgb * color.a, color.a) * value * qt_Opacity;
}
