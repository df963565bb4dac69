/*
 * Turns a task, a status or a badge name into a colour choice or a fill share, and keeps no state.
 * BarTone and StatusTone pick a Tone, which ToneName gives as a property name and ToneColor
 * resolves against a set of tokens. A status without a case of its own gets a default tone, and an
 * unknown badge gets no colour.
 */
#include "gui/components/widgets.h"

#include <algorithm>
#include <utility>

namespace wendloft::components {

std::string_view ToneName(Tone tone) {
  switch (tone) {
    case Tone::kBrand: return "brand";
    case Tone::kDanger: return "danger";
    case Tone::kMuted: return "muted";
    case Tone::kWarning: return "warning";
    case Tone::kSuccess: return "success";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new Tone lacks a case.
  return "brand";
}

theme::Color ToneColor(Tone tone, const theme::Tokens& tokens) {
  switch (tone) {
    case Tone::kBrand: return theme::Brand;
    case Tone::kDanger: return tokens.danger;
    case Tone::kMuted: return tokens.muted;
    case Tone::kWarning: return tokens.warning;
    case Tone::kSuccess: return tokens.success;
  }
  return theme::Brand;
}

Tone BarTone(const model::Task& task) {
  if (task.Status == model::kStatusFailed) return Tone::kDanger;
  if (task.Status == model::kStatusPaused || task.Status == model::kStatusQueued) return Tone::kMuted;
  // The status alone does not prove that Post is set, so it is tested before use.
  if (task.Status == model::kStatusPostProcessing && task.Post && task.Post->Phase == model::kPostPassword) {
    return Tone::kWarning;
  }
  return Tone::kBrand;
}

double BarFraction(const model::Task& task) {
  double f = 0;
  if (task.Status == model::kStatusPostProcessing && task.Post) {
    // A total of zero or less draws a full bar and avoids dividing by zero; Done 3 of Total 4
    // gives 0.75.
    f = task.Post->Total <= 0 ? 1.0 : static_cast<double>(task.Post->Done) / static_cast<double>(task.Post->Total);
  } else if (task.Size > 0) {
    // Downloaded 150 of Size 100 gives 1.5, which the clamp cuts to 1. Without a positive Size the
    // share stays 0.
    f = static_cast<double>(task.Downloaded) / static_cast<double>(task.Size);
  }
  // A count below zero draws nothing rather than a negative width.
  return std::clamp(f, 0.0, 1.0);
}

// A post-processing task is muted here but brand or warning in BarTone, so its pill and its bar
// can differ.
Tone StatusTone(std::string_view status) {
  if (status == model::kStatusCompleted) return Tone::kSuccess;
  if (status == model::kStatusDownloading) return Tone::kBrand;
  if (status == model::kStatusFailed) return Tone::kDanger;
  return Tone::kMuted;
}

std::optional<theme::Color> BadgeColor(std::string_view badge) {
  static constexpr std::pair<std::string_view, theme::Color> kBadges[] = {
      {"official", {0x2f, 0x9e, 0x91, 0xff}}, {"reviewed", {0x4c, 0x8d, 0xff, 0xff}},
      {"community", {0xd0, 0x8a, 0x1e, 0xff}}, {"ai", {0x8b, 0x6c, 0xf0, 0xff}},
      {"dev", {0xe0, 0x56, 0x8a, 0xff}},
  };
  for (const auto& [name, color] : kBadges) {
    if (name == badge) return color;
  }
  return std::nullopt;
}

}  // namespace wendloft::components
