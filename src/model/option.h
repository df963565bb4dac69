// Options that a download method asks the user to choose, the checks that option lists and
// selections pass, and how methods describe themselves.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "model/resource.h"
#include "model/selection.h"

namespace wendloft::model {

// "single", "multi" or "toggle".
using OptionKind = std::string;

inline constexpr std::string_view kOptionSingle = "single";
inline constexpr std::string_view kOptionMulti = "multi";
inline constexpr std::string_view kOptionToggle = "toggle";

// Limits of option lists and selections.
inline constexpr size_t kMaxOptions = 16;
inline constexpr size_t kMaxOptionValues = 200;
inline constexpr size_t kMaxOptionText = 200;  // bytes of a label, code, pattern or value
inline constexpr size_t kMaxSelectionKeys = 32;
inline constexpr size_t kMaxSelectionValues = 200;
inline constexpr size_t kMaxSelectionValueBytes = 200;

struct OptionValue {
  std::string Value{};
  std::string Label{};
  std::string Code{};  // message key of the label, for values without one
  std::string Detail{};
};

struct Option {
  std::string Key{};
  std::string Label{};
  std::string Code{};
  OptionKind Kind{};
  std::vector<OptionValue> Values{};
  std::vector<std::string> Default{};
  std::map<std::string, std::vector<std::string>> HideWhen{};  // other key -> values that hide this one
  bool Reresolve = false;
  std::string Pattern{};  // a value matching it as a whole is taken besides the listed ones

  // Whether the current picks (or the other options' defaults) hide this option.
  bool Hidden(const std::vector<Option>& options, const Selection& sel) const;
  // Whether the option takes the value: a listed value, or a whole match of Pattern.
  bool Takes(std::string_view value) const;
};

// Whether key has the form of an option key: ^[a-z][a-z0-9_-]{0,39}$.
bool ValidOptionKey(std::string_view key);

// The selection without the picks of hidden options and without empty keys.
Selection Visible(const std::vector<Option>& options, const Selection& sel);
// The picks that the options take (listed values only).
Selection Fit(const std::vector<Option>& options, const Selection& sel);
// The first problem of a declared option list.
base::Error CheckOptions(const std::vector<Option>& options);
// The first problem of a selection's form.
base::Error CheckSelection(const Selection& sel);
// CheckSelection, then the first pick (by key order) that the options do not take.
base::Error CheckAgainst(const std::vector<Option>& options, const Selection& sel);

// The options offered for one video, and for a group of videos.
std::vector<Option> VideoOptions(const std::optional<Media>& media);
std::vector<Option> VideoGroupOptions();

// The trust badge of a method or plugin, preferred in this order.
using Badge = std::string;

inline constexpr std::string_view kBadgeOfficial = "official";
inline constexpr std::string_view kBadgeReviewed = "reviewed";
inline constexpr std::string_view kBadgeCommunity = "community";
inline constexpr std::string_view kBadgeAI = "ai";
inline constexpr std::string_view kBadgeDev = "dev";

struct Handler {
  std::string ID{};  // "builtin/" + name, or plugin ID + "/" + method ID
  std::string Name{};
  std::string Provider{};
  model::Badge Badge{};
  std::vector<std::string> Tags{};
  bool Choose = false;
  std::vector<Option> Options{};

  bool Builtin() const { return ID.starts_with("builtin/"); }
};

// A handler as listed to users.
struct HandlerInfo {
  model::Handler Handler{};
  std::string Owner{};  // "builtin" or the owning plugin's ID
  bool Builtin = false;
  bool Enabled = false;
  bool Required = false;
};

// What resolving an input gives.
struct Resolution {
  std::optional<std::vector<Resource>> Resources{};  // written as null when absent
  std::vector<Option> Options{};
};

WL_JSON_DECLARE(OptionValue);
WL_JSON_DECLARE(Option);
WL_JSON_DECLARE(Handler);
WL_JSON_DECLARE(HandlerInfo);
WL_JSON_DECLARE(Resolution);

}  // namespace wendloft::model
