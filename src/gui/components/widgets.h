// What the shared widgets decide, Qt-free: the progress bar's fill and fraction, the
// status pill's colour and the plugin badges' colours.
#pragma once

#include <optional>
#include <string_view>

#include "gui/theme/theme.h"
#include "model/task.h"

namespace wendloft::components {

// A theme token by name, as the widgets pick one.
enum class Tone { kBrand, kDanger, kMuted, kWarning, kSuccess };

// "brand", "danger", "muted", "warning" or "success": the name of the token's property.
std::string_view ToneName(Tone tone);
theme::Color ToneColor(Tone tone, const theme::Tokens& tokens);

// The fill of a task's progress bar.
Tone BarTone(const model::Task& task);
// The share of a task's bar that is filled, 0 to 1.
double BarFraction(const model::Task& task);
// The colour of a status pill.
Tone StatusTone(std::string_view status);
// The colour of a plugin badge; none for a badge without one.
std::optional<theme::Color> BadgeColor(std::string_view badge);

}  // namespace wendloft::components
