/*
 * Keeps an editable copy of a plugin's settings and works out which entries differ from the stored
 * ones. Sync decides whether the copy is still good and otherwise has Fill derive a Field from
 * each setting; the controls then edit those fields and Changes compares them with the settings
 * passed in. Until Sync or Fill has run there are no fields, so Find gives null and Changes
 * nothing. Sync's decision rests on base, the settings as they were at the last rebuild.
 */
#include "gui/pages/plugins/settings_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <tuple>

namespace wendloft::pages::plugins {
namespace {

// A fixed ASCII set, so the result does not depend on the locale.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The result points into the caller's buffer and is valid only as long as that is.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a well-formed decimal number out of a double's range is too large (not too small):
// its power of ten, from the digits before the point and the exponent, is above zero.
bool TooLarge(std::string_view digits) {
  std::int64_t exponent = 0;
  if (auto e = digits.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view exp = digits.substr(e + 1);
    // std::from_chars takes a leading minus but no plus, so "1e+400" needs its plus removed.
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    auto [p, ec] = std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
    // An exponent too long to hold decides alone.
    if (ec == std::errc::result_out_of_range) return !exp.starts_with("-");
    digits = digits.substr(0, e);
  }
  const std::size_t point = std::min(digits.find('.'), digits.size());
  const std::string_view whole = digits.substr(0, point);
  const std::size_t lead = std::min(whole.find_first_not_of('0'), whole.size());
  // Counts the digits from the first nonzero one: "123.4e306" gives 3 + 306, above zero and so too
  // large, while "100e-400" gives 3 - 400, too small.
  if (lead < whole.size()) return static_cast<std::int64_t>(whole.size() - lead) + exponent > 0;
  const std::string_view frac = point < digits.size() ? digits.substr(point + 1) : std::string_view{};
  const std::size_t zeros = std::min(frac.find_first_not_of('0'), frac.size());
  // With nothing but zeros before the point, the zeros after it count against the exponent:
  // "0.001e400" gives 400 - 2, too large.
  return exponent - static_cast<std::int64_t>(zeros) > 0;
}

// A member left out of this comparison can change on the node without Sync noticing, so a new
// member that the form depends on belongs here.
bool SameSetting(const model::ExtensionSetting& a, const model::ExtensionSetting& b) {
  auto options = [](const std::vector<model::ExtensionOption>& x, const std::vector<model::ExtensionOption>& y) {
    return std::ranges::equal(x, y, [](const model::ExtensionOption& l, const model::ExtensionOption& r) {
      return l.Value == r.Value && l.Label == r.Label;
    });
  };
  return std::tie(a.Key, a.Type, a.Label, a.Description, a.Required, a.Default, a.Value, a.Network, a.Reach) ==
             std::tie(b.Key, b.Type, b.Label, b.Description, b.Required, b.Default, b.Value, b.Network, b.Reach) &&
         options(a.Options, b.Options);
}

// Order counts: the same settings in another order are a difference.
bool SameSettings(const std::vector<model::ExtensionSetting>& a, const std::vector<model::ExtensionSetting>& b) {
  return std::ranges::equal(a, b, SameSetting);
}

}  // namespace

double Number(std::string_view text) {
  std::string_view s = Trim(text);
  bool negative = false;
  std::string_view digits = s;
  // The sign is taken off by hand because std::from_chars refuses a leading plus.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A second sign is not a number.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Text left over after the number makes the whole input invalid, as in "1.5x". An out-of-range
  // number passes this test, as its end is still reported.
  if (end != digits.data() + digits.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // std::from_chars leaves value untouched when out of range, so the result is chosen here.
    value = TooLarge(digits) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{}) {
    return 0;
  }
  return negative ? -value : value;
}

std::string NumberText(double n) {
  // Large enough for both extremes: the largest double takes 309 digits and a sign, the smallest
  // about 324 decimals after "0.".
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

std::string CurrentText(const model::ExtensionSetting& s) { return s.Value.empty() ? s.Default : s.Value; }

bool PasswordStored(const model::ExtensionSetting& s) { return !s.Value.empty(); }

void SettingsForm::Fill(const model::ExtensionSetting& s) {
  const std::string v = CurrentText(s);
  Field f{.text = v, .num = Number(v), .on = v == "true"};
  // Every member is derived whatever the type, so a select holding "1080" also gets num 1080.
  auto match = std::ranges::find(s.Options, v, &model::ExtensionOption::Value);
  if (match != s.Options.end()) {
    f.choice = match->Label;
  } else if (!s.Options.empty()) {
    // When no option has the stored value the first one is shown, and Changes then reports that
    // option's value as a change without an edit.
    f.choice = s.Options.front().Label;
  }
  // Keeps the node's mask out of the field; Changes takes nonempty text here as typed by the user.
  if (s.Type == model::kSettingPassword) f.text.clear();
  if (!fields) fields.emplace();
  fields->insert_or_assign(s.Key, std::move(f));
}

void SettingsForm::Sync(const model::Extension& e) {
  bool stay = id == e.ID && fields.has_value();
  // Edits are measured against the old base. Measured against e.Settings, a reload from "a" to "b"
  // would itself look like an edit of the untouched "a", and the form would never refresh. A form
  // that stays keeps its old base too.
  if (stay && !SameSettings(e.Settings, base)) stay = !Changes(base).empty();
  if (stay) return;
  id = e.ID;
  base = e.Settings;
  fields.emplace();
  for (const model::ExtensionSetting& s : e.Settings) Fill(s);
}

SettingChanges SettingsForm::Changes(const std::vector<model::ExtensionSetting>& settings) const {
  SettingChanges out;
  if (!fields) return out;
  for (const model::ExtensionSetting& s : settings) {
    auto it = fields->find(s.Key);
    if (it == fields->end()) continue;
    const Field& f = it->second;
    const std::string v = CurrentText(s);
    if (s.Type == model::kSettingText || s.Type == kSettingURL) {
      // Emptied text is a change as well and is sent as "".
      if (f.text != v) out[s.Key] = f.text;
    } else if (s.Type == model::kSettingBool) {
      if (f.on != (v == "true")) out[s.Key] = f.on ? "true" : "false";
    } else if (s.Type == model::kSettingNumber) {
      const double stored = Number(v);
      // Compares values, not text, so "1.50" equals a stored "1.5". NaN on either side counts as a
      // change.
      if (std::isnan(f.num) || std::isnan(stored) || f.num != stored) out[s.Key] = NumberText(f.num);
    } else if (s.Type == model::kSettingSelect) {
      // The field holds a label, so it is mapped back to its value; if two options share a label,
      // the first is used.
      auto o = std::ranges::find(s.Options, f.choice, &model::ExtensionOption::Label);
      if (o != s.Options.end() && !o->Value.empty() && o->Value != v) out[s.Key] = o->Value;
    } else if (s.Type == model::kSettingPassword) {
      // Replacing a stored password takes both typed text and the changing flag; a first password
      // needs only the text.
      if (!f.text.empty() && (f.changing || s.Value.empty())) out[s.Key] = f.text;
    }
  }
  return out;
}

// The pointer dies when Sync rebuilds the fields, so fetch it again after each Sync.
Field* SettingsForm::Find(std::string_view key) {
  if (!fields) return nullptr;
  auto it = fields->find(std::string(key));
  return it == fields->end() ? nullptr : &it->second;
}

// Other fields keep their text and stop counting as changes once the settings passed to Changes
// hold the same values.
void SettingsForm::Saved(const std::vector<model::ExtensionSetting>& settings) {
  for (const model::ExtensionSetting& s : settings) {
    if (s.Type != model::kSettingPassword) continue;
    if (Field* f = Find(s.Key)) {
      f->changing = false;
      f->text.clear();
    }
  }
}

}  // namespace wendloft::pages::plugins
