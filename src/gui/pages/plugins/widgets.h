// What the plugin pages' shared pieces decide, Qt-free: the tile's colour and initial, the
// status pill, shortened digests, the card grid's columns, an installed card's text, the
// settings button's dot, a preparing plugin's progress and a program's status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/components/widgets.h"
#include "gui/theme/theme.h"
#include "gui/viewmodel/records.h"
#include "model/extension.h"

namespace wendloft::pages::plugins {

using components::Tone;

// The tiles' palette, in order.
inline constexpr theme::Color kTilePalette[] = {
    {0x3f, 0xb6, 0xa8, 0xff}, {0x4c, 0x8d, 0xff, 0xff}, {0xd0, 0x8a, 0x1e, 0xff},
    {0x8b, 0x6c, 0xf0, 0xff}, {0xec, 0x6a, 0xa8, 0xff}, {0x2f, 0xb3, 0xd6, 0xff},
};
// The tile's ground is its colour at this opacity; the initial is drawn in the full colour.
inline constexpr double kTileTint = 0.16;
// The card grid's gap, and the width a column needs with one gap.
inline constexpr int kCardGap = 12;
inline constexpr int kColumnStep = 302;

// h = h × 31 + c over the ID's code points (an invalid byte counts as U+FFFD), modulo 2^32.
std::uint32_t TileHash(std::string_view id);
// The palette entry that the ID picks.
theme::Color TileColor(std::string_view id);
// The first letter or decimal digit of the name, upper-cased; "?" when there is none.
std::string Initial(std::string_view name);

// The colour of a plugin status: success, danger, brand (preparing) or muted.
Tone StatusTone(std::string_view status);
// "plugins.status." and the status, from the catalog.
std::string StatusText(std::string_view status);

// A text of at most 20 bytes as it is; a longer one as its first 12 bytes, "…" and its last 8.
std::string Short(std::string_view text);

// The grid's columns for the width it had in the last layout: 2 while unknown (0 or less),
// else (width + 12) ÷ 302 rounded down, at least 1.
int Columns(double width);

// The text under an installed card's name, and its colour: the load error's sentence for a
// failed plugin with an error, the preparation for a preparing one, else the description.
struct CardText {
  std::string Text{};
  Tone Color = Tone::kMuted;
};
CardText CardTextOf(const model::Extension& e);
// Whether a required setting has neither a value nor a default.
bool MissingSetting(const model::Extension& e);

// The one-line text of a preparing plugin; empty unless it is preparing.
std::string PrepareText(const model::Extension& e);
// The share fetched of a preparing plugin whose total is known, 0 to 1; none otherwise.
std::optional<double> PreparingFraction(const model::Extension& e);

// The status row of a plugin's program.
struct ProgramLine {
  std::string Text{};
  Tone Color = Tone::kMuted;
  std::string Result{};  // the last run's outcome; empty: none shown
  bool Button = false;   // an update or retry button follows
  std::string ButtonText{};
  bool Enabled = false;  // the button can be pressed
};
// The row of the program, busy while its update runs, with its last result or none.
ProgramLine ProgramStatus(const model::ExtensionProgram& p, bool busy, const viewmodel::ProgramResult* result);

// The update button's visible text and accessible label.
std::string UpdateText(std::string_view version);
std::string UpdateLabel(std::string_view name, std::string_view version);
// Whether the plugin's update button is disabled: its operation runs or a sheet is open.
bool UpdateDisabled(const viewmodel::Plugins& p, std::string_view id);

}  // namespace wendloft::pages::plugins
