/*
 * Stores, reads and merges lists of picks by option key, and turns the older Choice into that
 * form. The readers build on each other: On and Int work on what First returns. JSON goes through
 * the underlying map type, so a selection is encoded as a plain object of string lists.
 */
#include "model/selection.h"

#include <limits>

#include "base/json_codec.h"

namespace wendloft::base {
template <>
struct JsonFields<model::Choice> {
  static constexpr std::string_view kName = "Choice";
  static auto Fields() {
    using T = model::Choice;
    return std::tuple(Field("quality", &T::Quality, Omit::kEmpty), Field("subtitles", &T::Subtitles, Omit::kEmpty),
                      Field("audio_only", &T::AudioOnly, Omit::kEmpty),
                      Field("audio_format", &T::AudioFormat, Omit::kEmpty), Field("kinds", &T::Kinds, Omit::kEmpty));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(Choice)

using SelectionMap = std::map<std::string, std::vector<std::string>, std::less<>>;

std::vector<std::string> Selection::Values(std::string_view key) const {
  auto it = find(key);
  if (it == end()) return {};
  return it->second;
}

std::string Selection::First(std::string_view key) const {
  auto it = find(key);
  // A missing key and a key with an empty list give the same answer.
  if (it == end() || it->second.empty()) return {};
  return it->second.front();
}

bool Selection::On(std::string_view key) const { return First(key) == "true"; }

// The whole string must be digits after one optional sign: "-12" gives -12, while "12px" and a
// lone "+" give 0.
std::int64_t Selection::Int(std::string_view key) const {
  std::string s = First(key);
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) {
    neg = d.front() == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return 0;
  // Accumulate as a negative number so that the int64 minimum fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  bool over = false;
  for (char c : d) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    // The first test keeps v * 10 from overflowing, the second keeps the digit from doing so. With
    // v at -922337203685477580, a digit 8 lands exactly on the minimum and a 9 sets over. The loop
    // then goes on, because a later character that is no digit must still give 0.
    if (!over && (v < kMin / 10 || v * 10 < kMin + digit)) over = true;
    if (!over) v = v * 10 - digit;
  }
  if (over) return neg ? kMin : std::numeric_limits<std::int64_t>::max();
  // The minimum has no positive counterpart in int64, so "9223372036854775808" becomes the maximum
  // instead of being negated.
  if (!neg) return v == kMin ? std::numeric_limits<std::int64_t>::max() : -v;
  return v;
}

void Selection::Set(std::string_view key, std::vector<std::string> values) {
  if (values.empty()) {
    if (auto it = find(key); it != end()) erase(it);
    return;
  }
  insert_or_assign(std::string(key), std::move(values));
}

Selection Selection::Merge(const Selection& other) const {
  Selection out = *this;
  // The other's list replaces the whole list of that key, even when it is empty; picks are not
  // joined.
  for (const auto& [k, v] : other) out.insert_or_assign(k, v);
  return out;
}

bool Choice::Empty() const {
  return Quality == 0 && Subtitles.empty() && !AudioOnly && AudioFormat.empty() && Kinds.empty();
}

model::Selection Choice::Selection() const {
  model::Selection s;
  if (Empty()) return s;
  // Audio wins over a picture height: AudioOnly with Quality 1080 gives "audio", or "mp3" for that
  // format. A Quality of 0 or less adds no pick.
  if (AudioOnly) s["quality"] = {AudioFormat == "mp3" ? "mp3" : "audio"};
  else if (Quality > 0) s["quality"] = {std::to_string(Quality)};
  if (!Subtitles.empty()) s["subtitles"] = Subtitles;
  if (!Kinds.empty()) s["kinds"] = Kinds;
  return s;
}

base::Json ToJSON(const Selection& v) { return base::EncodeJSON(static_cast<const SelectionMap&>(v)); }

base::Error FromJSON(const base::Json& j, Selection& v) {
  base::JsonDecoder d;
  // Decoding into a copy leaves v untouched when it fails.
  Selection tmp = v;
  FromJSON(j, tmp, d);
  if (d.first()) return d.first();
  v = std::move(tmp);
  return {};
}

void FromJSON(const base::Json& j, Selection& v, base::JsonDecoder& d) {
  base::DecodeValue(j, static_cast<SelectionMap&>(v), d);
}

}  // namespace wendloft::model
