/*
 * Supplies the GUI's colours, icons and light-or-dark decision from constant tables and small
 * functions that keep no mutable state. A palette starts as one of two neutral bases, and Apply
 * then lays the brand colour over its accent fields using Blend and Fade. Icons are stored as bare
 * shapes and wrapped in a shared SVG frame on request, while file kinds map to an icon name and a
 * colour. The result of SchemeDark fits the second argument of Dark, which lets an explicit
 * appearance win over the system's.
 */
#include "gui/theme/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace wendloft::theme {
namespace {

// Rounds to nearest before clamping, so 76.5 becomes 77, and results outside the byte range stop
// at 0 or 255 instead of wrapping round in the cast.
std::uint8_t Clamp8(double v) {
  long n = std::lround(v);
  return static_cast<std::uint8_t>(std::clamp<long>(n, 0, 255));
}

// Accepts both letter cases; -1 marks a character that is no hex digit, which ParseHex turns into
// an empty result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a 0xRRGGBB number into bytes and makes it opaque: 0x2f6fde gives 0x2f, 0x6f and 0xde.
// Each cast keeps only the low eight bits, which is what strips the higher channels after the
// shift.
constexpr Color C(std::uint32_t rgb) {
  return Color{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
               static_cast<std::uint8_t>(rgb), 0xff};
}

// The opening tag is left unclosed for Icon to append shapes and kClose. Shapes must be drawn for
// a 24 by 24 box, and they inherit the stroke from here, so only parts that need a fill set one
// themselves.
constexpr std::string_view kFrame =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
    R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)";
constexpr std::string_view kClose = "</svg>";

// The icons' own shapes, by name.
constexpr std::pair<std::string_view, std::string_view> kIcons[] = {
    {"Search", R"(<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5L20.5 20.5"/>)"},
    {"Plus", R"(<path d="M12 5v14M5 12h14"/>)"},
    {"Window", R"(<rect x="3" y="4.5" width="18" height="15" rx="2"/><path d="M3 9h18"/>)"},
    {"Gear",
     R"(<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/><circle cx="12" cy="12" r="6.5"/>)"},
    {"Power", R"(<path d="M12 3v8"/><path d="M7.1 6.4a7.5 7.5 0 1 0 9.8 0"/>)"},
    {"Link",
     R"(<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>)"},
    {"Verified",
     R"(<path d="M12 2.8l2.3 1.7 2.8-.1.9 2.7 2.3 1.6-.9 2.7.9 2.7-2.3 1.6-.9 2.7-2.8-.1L12 21.2l-2.3-1.7-2.8.1-.9-2.7-2.3-1.6.9-2.7-.9-2.7 2.3-1.6.9-2.7 2.8.1z"/><path d="M8.5 12l2.4 2.4 4.6-4.8"/>)"},
    {"Bars", R"(<path d="M5 20v-4M10 20v-8M15 20v-11M20 20V5"/>)"},
    {"Trash",
     R"(<path d="M4 7h16M9.5 7V4.5h5V7M6 7l1 13h10l1-13"/><path d="M10 11v5.5M14 11v5.5"/>)"},
    {"Cross", R"(<path d="M6 6l12 12M18 6L6 18"/>)"},
    {"Pause", R"(<path d="M9 5v14M15 5v14"/>)"},
    {"Play", R"(<path d="M7 4.5v15l12-7.5z"/>)"},
    {"Retry", R"(<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3"/><path d="M4 3.5v4h4"/>)"},
    {"Folder", R"(<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/>)"},
    {"External", R"(<path d="M18 13.5V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5.5"/><path d="M14 4h6v6M20 4l-9 9"/>)"},
    {"ChevronDown", R"(<path d="M8 10l4 4 4-4"/>)"},
    {"ChevronUp", R"(<path d="M8 14l4-4 4 4"/>)"},
    {"ChevronRight", R"(<path d="M10 8l4 4-4 4"/>)"},
    {"Layers", R"(<path d="M12 3l9 4.5-9 4.5-9-4.5z"/><path d="M3 12l9 4.5 9-4.5"/><path d="M3 16.5L12 21l9-4.5"/>)"},
    {"Dots", R"(<circle cx="5.5" cy="12" r="1.2" fill="currentColor"/><circle cx="12" cy="12" r="1.2" fill="currentColor"/><circle cx="18.5" cy="12" r="1.2" fill="currentColor"/>)"},
    {"ArrowDown", R"(<path d="M12 4v16M6 14l6 6 6-6"/>)"},
    {"Gauge", R"(<path d="M4.2 17a8.5 8.5 0 1 1 15.6 0"/><path d="M12 14l4-5"/><circle cx="12" cy="14" r="1.2"/>)"},
    {"Check", R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)"},
    {"Puzzle",
     R"(<path d="M5 8h3.5a2 2 0 1 1 4 0H16v3.5a2 2 0 1 1 0 4V19H12.5a2 2 0 1 0-4 0H5v-3.5a2 2 0 1 0 0-4z"/>)"},
    {"Lock", R"(<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>)"},
    {"Warning", R"(<path d="M12 3.5L21.5 20h-19z"/><path d="M12 10v4.5M12 17.3v.2"/>)"},
    {"Copy", R"(<rect x="8.5" y="8.5" width="12" height="12" rx="2"/><path d="M15.5 8.5V5a1.5 1.5 0 0 0-1.5-1.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h3.5"/>)"},
    {"Globe", R"(<circle cx="12" cy="12" r="9"/><path d="M3 12h18"/><path d="M12 3c2.6 2.5 3.8 5.5 3.8 9s-1.2 6.5-3.8 9c-2.6-2.5-3.8-5.5-3.8-9S9.4 5.5 12 3z"/>)"},
    {"Back", R"(<path d="M15 4l-8 8 8 8"/>)"},
    {"Forward", R"(<path d="M9 4l8 8-8 8"/>)"},
    {"Reload", R"(<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M20 3.5v4h-4"/>)"},
    {"Sidebar", R"(<rect x="3" y="4.5" width="18" height="15" rx="2"/><path d="M15 4.5v15"/>)"},
    {"Devices", R"(<rect x="2.5" y="4.5" width="13" height="10" rx="1.5"/><path d="M6.5 18.5h5M9 14.5v4"/><rect x="17" y="8.5" width="4.5" height="11" rx="1"/>)"},
    {"Person", R"(<circle cx="12" cy="8" r="4"/><path d="M4.5 20.5a7.5 7.5 0 0 1 15 0"/>)"},
    // The file kinds' icons.
    {"KindApp", R"(<rect x="4" y="3" width="16" height="14" rx="3"/><path d="M12 6.5v7M9 10.5l3 3 3-3"/><path d="M4 20.5h16"/>)"},
    {"KindVideo", R"(<rect x="3" y="6.5" width="12.5" height="11" rx="2"/><path d="M15.5 10.5l5-3v9l-5-3z"/>)"},
    {"KindMagnet", R"(<path d="M6 4v8a6 6 0 0 0 12 0V4"/><path d="M6 4h3.5v8a2.5 2.5 0 0 0 5 0V4H18"/><path d="M6 8h3.5M14.5 8H18"/>)"},
    {"KindArchive", R"(<rect x="4" y="3" width="16" height="18" rx="2"/><path d="M12 3v2M12 7v2M12 11v2"/><rect x="10.5" y="13" width="3" height="4" rx="1"/>)"},
    {"KindData", R"(<ellipse cx="12" cy="5.5" rx="7.5" ry="2.5"/><path d="M4.5 5.5v13c0 1.4 3.4 2.5 7.5 2.5s7.5-1.1 7.5-2.5v-13"/><path d="M4.5 12c0 1.4 3.4 2.5 7.5 2.5s7.5-1.1 7.5-2.5"/>)"},
    {"KindAudio", R"(<path d="M9 18V5.5l10-2V16"/><circle cx="6.5" cy="18" r="2.5"/><circle cx="16.5" cy="16" r="2.5"/>)"},
    {"KindImage", R"(<rect x="3" y="4.5" width="18" height="15" rx="2"/><circle cx="8.5" cy="9.5" r="1.8"/><path d="M3 17l5-4.5 4 3.5 3-2.5 6 5"/>)"},
    {"KindDoc", R"(<path d="M6 3h8l4.5 4.5V20a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z"/><path d="M14 3v4.5h4.5"/><path d="M8.5 12.5h7M8.5 16h7"/>)"},
};

// Copies the names out of kIcons at compile time, in table order, so a new icon row shows up in
// IconNames without a second list to maintain.
constexpr auto MakeNames() {
  std::array<std::string_view, std::size(kIcons)> names{};
  for (size_t i = 0; i < std::size(kIcons); ++i) names[i] = kIcons[i].first;
  return names;
}
constexpr auto kIconNames = MakeNames();

// The order matters at the end: Kind falls back to the last row, so a new kind must go before
// "doc" to keep that the default.
constexpr std::pair<std::string_view, KindStyle> kKinds[] = {
    {"app", {"KindApp", C(0x4c8dff)}},         {"video", {"KindVideo", C(0xf2555a)}},
    {"torrent", {"KindMagnet", C(0x34b26a)}},  {"archive", {"KindArchive", C(0xe0982c)}},
    {"data", {"KindData", C(0x8b6cf0)}},       {"audio", {"KindAudio", C(0xec6aa8)}},
    {"image", {"KindImage", C(0x2fb3d6)}},     {"doc", {"KindDoc", C(0x8a9496)}},
};

// The literals carry the svg delimiter because the markup contains a closing parenthesis followed
// by a quote, in the gradient's url reference, which would end a plain raw string early.
constexpr std::string_view kLogo =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)svg"
    R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#5cd6c4"/><stop offset="0.55" stop-color="#2aa69c"/>)svg"
    R"svg(<stop offset="1" stop-color="#1e6fa8"/></linearGradient></defs>)svg"
    R"svg(<rect x="4" y="4" width="56" height="56" rx="15" fill="url(#g)"/>)svg"
    R"svg(<path d="M17 20l7.5 24L32 26l7.5 18L47 20" fill="none" stroke="#ffffff" stroke-width="5" )svg"
    R"svg(stroke-linecap="round" stroke-linejoin="round"/></svg>)svg";

}  // namespace

// Takes "#rrggbb" or "#rrggbbaa" and nothing else; a missing hash, another length or a bad digit
// gives nullopt, never a partly read colour.
std::optional<Color> ParseHex(std::string_view hex) {
  if (!hex.starts_with('#') || (hex.size() != 7 && hex.size() != 9)) return std::nullopt;
  // Alpha starts at 255 so that the six-digit form comes out opaque; the eight-digit form
  // overwrites it.
  std::uint8_t v[4] = {0, 0, 0, 255};
  // Steps over the hash and reads two digits at a time. The length check above makes the digits
  // even in number, so i + 1 stays in range and n never passes 3. For "#2f6fde80" the last pair
  // sets v[3] to 8 * 16 + 0 = 128.
  for (size_t i = 1, n = 0; i < hex.size(); i += 2, ++n) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[n] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Color{v[0], v[1], v[2], v[3]};
}

// Writes lowercase digits that ParseHex reads back to the same colour.
std::string Hex(Color c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  auto put = [&](std::uint8_t b) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  };
  put(c.r);
  put(c.g);
  put(c.b);
  // Opaque colours keep the short form; ParseHex fills the 255 back in.
  if (c.a != 255) put(c.a);
  return out;
}

// Scales the alpha the colour already has, so fades multiply: 255 at 0.6 gives 153, and fading
// that by 0.5 gives 77.
Color Fade(Color c, double k) { return Color{c.r, c.g, c.b, Clamp8(c.a * k)}; }

// Mixes each channel linearly, alpha included: t = 0 yields a and t = 1 yields b. A t outside that
// range extrapolates until Clamp8 stops it.
Color Blend(Color a, Color b, double t) {
  auto mix = [t](std::uint8_t x, std::uint8_t y) { return Clamp8(x * (1 - t) + y * t); };
  return Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

Tokens LightBase() {
  return Tokens{
      .window = C(0xf4f5f6), .surface = C(0xffffff), .hover = C(0xeceef0), .pressed = C(0xe1e4e7),
      .border = C(0xdadee2), .text = C(0x1c2226), .muted = C(0x69737a), .accent = C(0x2f6fde),
      .accentHover = C(0x4a82e3), .accentPressed = C(0x265cb9), .focus = C(0x2f6fde),
      .danger = C(0xd63d3d), .warning = C(0xc97f0c), .success = C(0x2c9a55),
  };
}

Tokens DarkBase() {
  return Tokens{
      .window = C(0x1a1d20), .surface = C(0x23272b), .hover = C(0x2d3237), .pressed = C(0x363c42),
      .border = C(0x394046), .text = C(0xe7ebee), .muted = C(0x959fa6), .accent = C(0x5b8ff0),
      .accentHover = C(0x74a0f2), .accentPressed = C(0x4a79cc), .focus = C(0x5b8ff0),
      .danger = C(0xef5f5c), .warning = C(0xe6a039), .success = C(0x44c172),
  };
}

// Works on a copy, replacing the accent, its two states and the focus colour; every other token
// passes through from the base, so the same step serves light and dark.
Tokens Apply(const Tokens& base) {
  Tokens t = base;
  t.accent = Brand;
  // Hover moves 12% towards white and pressed 12% towards black. A channel of 100 becomes 100 *
  // 0.88 + 255 * 0.12 = 118.6, stored as 119, for hover and 88 for pressed.
  t.accentHover = Blend(Brand, Color{255, 255, 255, 255}, 0.12);
  t.accentPressed = Blend(Brand, Color{0, 0, 0, 255}, 0.12);
  t.focus = Fade(Brand, 0.6);
  return t;
}

// With vibrancy the window colour is made translucent, an opaque one ending at alpha 140 (255 *
// 0.55 = 140.25); without it the colour is returned unchanged.
Color Frost(const Tokens& tokens, bool vibrancy) { return vibrancy ? Fade(tokens.window, 0.55) : tokens.window; }

// An inset of exactly zero counts as left; only a positive one gives false.
bool NodeLeft(double title_bar_left_inset) { return title_bar_left_inset <= 0; }

// Matches the name exactly, case included; an unknown or empty kind gets the last row's style, so
// callers always have something to draw.
KindStyle Kind(std::string_view kind) {
  for (const auto& [name, style] : kKinds) {
    if (name == kind) return style;
  }
  return kKinds[std::size(kKinds) - 1].second;
}

// The span views a compile-time array with static lifetime, so callers may keep it.
std::span<const std::string_view> IconNames() { return kIconNames; }

// Builds a new document on each call. A name not in the table gives an empty string, so callers
// can tell a missing icon from a drawn one.
std::string Icon(std::string_view name) {
  for (const auto& [n, shapes] : kIcons) {
    if (n == name) {
      std::string svg(kFrame);
      svg += shapes;
      svg += kClose;
      return svg;
    }
  }
  return {};
}

std::string_view Logo() { return kLogo; }

// Any appearance other than "dark" or "light", such as "system", follows the system's setting, and
// an unknown system setting means light.
bool Dark(std::string_view appearance, std::optional<bool> system_dark) {
  if (appearance == "dark") return true;
  if (appearance == "light") return false;
  return system_dark.value_or(false);
}

// An empty optional equals neither number, so no value and any value besides 1 and 2 both end as
// nullopt, meaning no preference is known.
std::optional<bool> SchemeDark(std::optional<std::uint32_t> portal_value) {
  if (portal_value == 1u) return true;
  if (portal_value == 2u) return false;
  return std::nullopt;
}

}  // namespace wendloft::theme
