// One look for every window: the brand over a light or dark base, file-kind styles,
// the line icons and the logo. Qt-free; the Qt Quick side reads it through ThemeBridge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wendloft::theme {

// 8-bit red, green, blue and alpha.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

// "#rrggbb" or "#rrggbbaa"; none for anything else.
std::optional<Color> ParseHex(std::string_view hex);
// "#rrggbb", or "#rrggbbaa" when not opaque.
std::string Hex(Color c);
// The colour with its alpha times k, rounded and held within 0 to 255.
Color Fade(Color c, double k);
// Each channel moved from a toward b by t, rounded.
Color Blend(Color a, Color b, double t);

inline constexpr Color Brand{0x3f, 0xb6, 0xa8, 0xff};
inline constexpr Color Online{0x34, 0xc7, 0x59, 0xff};

// The theme tokens the windows read.
struct Tokens {
  Color window, surface, hover, pressed, border, text, muted;
  Color accent, accentHover, accentPressed, focus;
  Color danger, warning, success;
  bool operator==(const Tokens&) const = default;
};

// The base themes, before Apply.
Tokens LightBase();
Tokens DarkBase();
// A copy of base with the accent, its hover and pressed shades and the focus ring from Brand.
Tokens Apply(const Tokens& base);
// The window background; faded to 0.55 when the window has a translucent system backdrop.
Color Frost(const Tokens& tokens, bool vibrancy);
// Whether the title bar's node chip goes at the left edge: no system buttons there.
bool NodeLeft(double title_bar_left_inset);

// The look of a file kind.
struct KindStyle {
  std::string_view Icon;  // an icon name
  theme::Color Color;
};
// The style of a kind; the "doc" style for the empty kind and any unknown one.
KindStyle Kind(std::string_view kind);

// Every line icon name, the kinds' icons included.
std::span<const std::string_view> IconNames();
// The SVG document of a line icon; empty for an unknown name.
std::string Icon(std::string_view name);
// The SVG document of the logo mark.
std::string_view Logo();

// Whether the dark base is in force for an appearance preference ("system", "light",
// "dark") and the desktop's colour scheme (none when nobody answered: light).
bool Dark(std::string_view appearance, std::optional<bool> system_dark);
// The desktop portal's "color-scheme" value: 1 prefers dark, 2 light, anything else says nothing.
std::optional<bool> SchemeDark(std::optional<std::uint32_t> portal_value);

}  // namespace wendloft::theme
