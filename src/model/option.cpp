/*
 * Defines the JSON form of download options and the rules that tie a user's selection to them.
 * CheckOptions validates the offered options themselves, and CheckSelection tests the bare shape
 * and size of a selection. CheckAgainst runs the latter first and then holds each pick against the
 * option it names. Visible and Fit do not report errors: they return a reduced copy of a
 * selection, the one without hidden options, the other with only what the given options list.
 */
#include "model/option.h"

#include <set>

#include "base/format.h"
#include "base/json_codec.h"
#include "model/pattern.h"
#include "model/text.h"

namespace wendloft::base {
template <>
struct JsonFields<model::OptionValue> {
  static constexpr std::string_view kName = "OptionValue";
  static auto Fields() {
    using T = model::OptionValue;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("value", &T::Value), Field("label", &T::Label, E), Field("code", &T::Code, E),
                      Field("detail", &T::Detail, E));
  }
};
template <>
struct JsonFields<model::Option> {
  static constexpr std::string_view kName = "Option";
  static auto Fields() {
    using T = model::Option;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("key", &T::Key), Field("label", &T::Label, E), Field("code", &T::Code, E),
                      Field("kind", &T::Kind), Field("values", &T::Values, E), Field("default", &T::Default, E),
                      Field("hide_when", &T::HideWhen, E), Field("reresolve", &T::Reresolve, E),
                      Field("pattern", &T::Pattern, E));
  }
};
template <>
struct JsonFields<model::Handler> {
  static constexpr std::string_view kName = "Handler";
  static auto Fields() {
    using T = model::Handler;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("id", &T::ID), Field("name", &T::Name, E), Field("provider", &T::Provider, E),
                      Field("badge", &T::Badge), Field("tags", &T::Tags, E), Field("choose", &T::Choose, E),
                      Field("options", &T::Options, E));
  }
};
// The Handler part is embedded and gets no key of its own, unlike the four fields after it.
template <>
struct JsonFields<model::HandlerInfo> {
  static constexpr std::string_view kName = "HandlerInfo";
  static auto Fields() {
    using T = model::HandlerInfo;
    return std::tuple(Embed(&T::Handler), Field("owner", &T::Owner), Field("builtin", &T::Builtin),
                      Field("enabled", &T::Enabled), Field("required", &T::Required));
  }
};
template <>
struct JsonFields<model::Resolution> {
  static constexpr std::string_view kName = "Resolution";
  static auto Fields() {
    using T = model::Resolution;
    return std::tuple(Field("resources", &T::Resources), Field("options", &T::Options, Omit::kEmpty));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(OptionValue)
WL_JSON_DEFINE(Option)
WL_JSON_DEFINE(Handler)
WL_JSON_DEFINE(HandlerInfo)
WL_JSON_DEFINE(Resolution)

namespace {

// Returns a pointer into the given vector, valid only while that vector is alive and unchanged;
// null when the key is unknown.
const Option* FindOption(const std::vector<Option>& options, std::string_view key) {
  for (const auto& o : options)
    if (o.Key == key) return &o;
  return nullptr;
}

bool Contains(const std::vector<std::string>& list, std::string_view v) {
  for (const auto& s : list)
    if (s == v) return true;
  return false;
}

bool Listed(const Option& o, std::string_view v) {
  for (const auto& ov : o.Values)
    if (ov.Value == v) return true;
  return false;
}

bool IsBool(std::string_view v) { return v == "true" || v == "false"; }

// The length is given explicitly because the leading NUL would otherwise end the literal and leave
// an empty set.
constexpr std::string_view kNotText("\0\r\n", 3);

// Checks the values of a single or multi option. Each value must be non-empty, within the length
// limit and unique, and each default must be a listed value; fitting the Pattern is not enough for
// a default.
base::Error CheckValueList(const Option& o, const std::string& name) {
  if (o.Values.empty() || o.Values.size() > kMaxOptionValues)
    return base::Errorf("%s.values: need 1 to %d", name, kMaxOptionValues);
  std::set<std::string_view> seen;
  for (size_t i = 0; i < o.Values.size(); i++) {
    const OptionValue& v = o.Values[i];
    if (v.Value.empty() || v.Value.size() > kMaxOptionText || v.Label.size() > kMaxOptionText ||
        v.Detail.size() > kMaxOptionText)
      return base::Errorf("%s.values[%d]: empty or too long", name, i);
    if (!seen.insert(v.Value).second) return base::Errorf("%s.values[%d]: %q twice", name, i, v.Value);
  }
  for (const auto& d : o.Default)
    if (!Listed(o, d)) return base::Errorf("%s.default: %q is not one of the values", name, d);
  if (o.Kind == kOptionSingle && o.Default.size() > 1)
    return base::Errorf("%s.default: one value for a single option", name);
  return {};
}

}  // namespace

// A key has 1 to 40 characters and starts with a lower case letter: "max-rate_2" passes, "2x" and
// "-a" do not.
bool ValidOptionKey(std::string_view key) {
  if (key.empty() || key.size() > 40 || key[0] < 'a' || key[0] > 'z') return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

// One matching pick under one key is enough to hide the option. Where nothing is picked for a key,
// that option's default counts instead: with a rule {"format": ["audio"]} and a format default of
// "audio", an untouched selection already hides this option. A key with neither a pick nor a known
// option hides nothing.
bool Option::Hidden(const std::vector<Option>& options, const Selection& sel) const {
  for (const auto& [key, hiding] : HideWhen) {
    std::vector<std::string> picks = sel.Values(key);
    if (picks.empty())
      if (const Option* other = FindOption(options, key)) picks = other->Default;
    for (const auto& p : picks)
      if (Contains(hiding, p)) return true;
  }
  return false;
}

// A listed value is accepted even if it does not fit the Pattern; other values must match the
// Pattern as a whole.
bool Option::Takes(std::string_view value) const {
  if (Listed(*this, value)) return true;
  return !Pattern.empty() && MatchesWhole(Pattern, value);
}

// Hiding is judged against the full input selection, not against the copy being built, so the
// result does not depend on key order, and a pick of a hidden option can still hide others. Picks
// for unknown keys are kept.
Selection Visible(const std::vector<Option>& options, const Selection& sel) {
  Selection out;
  for (const auto& [key, picks] : sel) {
    if (picks.empty()) continue;
    const Option* o = FindOption(options, key);
    if (o && o->Hidden(options, sel)) continue;
    out.emplace(key, picks);
  }
  return out;
}

// Adapts a selection to another set of options without failing: unknown keys and unlisted values
// are dropped. A typed value that merely fits a Pattern goes too, since Listed decides here and
// not Takes.
Selection Fit(const std::vector<Option>& options, const Selection& sel) {
  Selection out;
  for (const Option& o : options) {
    auto it = sel.find(o.Key);
    if (it == sel.end() || it->second.empty()) continue;
    const auto& picks = it->second;
    if (o.Kind == kOptionToggle) {
      // Only the first pick of a toggle is looked at.
      if (IsBool(picks.front())) out[o.Key] = {picks.front()};
      continue;
    }
    std::vector<std::string> kept;
    for (const auto& p : picks) {
      if (!Listed(o, p)) continue;
      kept.push_back(p);
      // A single option keeps its first listed pick: with values 720p and 1080p, the picks 4k,
      // 1080p, 720p leave 1080p.
      if (o.Kind == kOptionSingle) break;
    }
    if (!kept.empty()) out[o.Key] = std::move(kept);
  }
  return out;
}

// Stops at the first fault and names its place, such as options[2].key. Keys must be unique
// because FindOption returns the first match and would never reach a second one.
base::Error CheckOptions(const std::vector<Option>& options) {
  if (options.size() > kMaxOptions) return base::Errorf("at most %d options", kMaxOptions);
  std::set<std::string_view> keys;
  for (size_t n = 0; n < options.size(); n++) {
    const Option& o = options[n];
    std::string name = base::Sprintf("options[%d]", n);
    if (!ValidOptionKey(o.Key))
      return base::Errorf("%s.key: %q is not a key (lower case letters, digits, - and _, from a letter)", name,
                          o.Key);
    if (!keys.insert(o.Key).second) return base::Errorf("%s.key: %q twice", name, o.Key);
    if (o.Label.size() > kMaxOptionText || o.Code.size() > kMaxOptionText)
      return base::Errorf("%s.label: too long", name);
    if (o.Pattern.size() > kMaxOptionText) return base::Errorf("%s.pattern: too long", name);
    // An unusable pattern is refused here, before Takes has to match against it; %w carries the
    // cause along.
    if (!o.Pattern.empty())
      if (base::Error e = PatternError(o.Pattern)) return base::Errorf("%s.pattern: %w", name, e);
    if (o.Kind == kOptionSingle || o.Kind == kOptionMulti) {
      if (base::Error e = CheckValueList(o, name)) return e;
    } else if (o.Kind == kOptionToggle) {
      if (!o.Values.empty()) return base::Errorf("%s.values: a toggle has none", name);
      // No default at all is allowed; otherwise it is one value, exactly "true" or "false".
      if (o.Default.size() > 1 || (o.Default.size() == 1 && !IsBool(o.Default[0])))
        return base::Errorf("%s.default: true or false for a toggle", name);
    } else {
      return base::Errorf("%s.kind: %q is not single, multi or toggle", name, o.Kind);
    }
  }
  return {};
}

// Needs no options, so it can only limit counts, key form, value length and the characters NUL, CR
// and LF. An empty list of picks passes.
base::Error CheckSelection(const Selection& sel) {
  if (sel.size() > kMaxSelectionKeys) return base::Errorf("at most %d options", kMaxSelectionKeys);
  for (const auto& [key, picks] : sel) {
    if (!ValidOptionKey(key)) return base::Errorf("%q is not an option", key);
    if (picks.size() > kMaxSelectionValues) return base::Errorf("%s: too many values", key);
    for (const auto& p : picks)
      if (p.size() > kMaxSelectionValueBytes || ContainsAny(p, kNotText))
        return base::Errorf("%s: a value that is too long or not text", key);
  }
  return {};
}

// Returns the first error in key order. Hidden is not consulted, so picks of a hidden option are
// checked like the others.
base::Error CheckAgainst(const std::vector<Option>& options, const Selection& sel) {
  if (base::Error e = CheckSelection(sel)) return e;
  for (const auto& [key, picks] : sel) {  // ascending byte order
    const Option* o = FindOption(options, key);
    if (!o) return base::Errorf("%q is not an option here", key);
    // An empty list means nothing was picked, but its key must still be known.
    if (picks.empty()) continue;
    if (o->Kind == kOptionSingle && picks.size() > 1) return base::Errorf("%s: one value", key);
    if (o->Kind == kOptionToggle) {
      if (picks.size() != 1 || !IsBool(picks[0])) return base::Errorf("%s: true or false", key);
      continue;
    }
    if (o->Kind != kOptionSingle && o->Kind != kOptionMulti) continue;
    // Takes is used here, so a typed value that fits the Pattern passes without being listed.
    for (const auto& p : picks)
      if (!o->Takes(p)) return base::Errorf("%s: %q is not offered", key, p);
  }
  return {};
}

}  // namespace wendloft::model
