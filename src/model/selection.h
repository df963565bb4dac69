// Selections (the user's picks among a download method's options) and the older Choice form.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "model/kind.h"

namespace wendloft::model {

// Option key -> picked values. An option without picks takes its default.
// JSON: an object whose members are arrays of strings.
class Selection : public std::map<std::string, std::vector<std::string>, std::less<>> {
 public:
  using map::map;

  // No picks at all.
  bool Empty() const { return empty(); }
  // The picks of the key; empty when none.
  std::vector<std::string> Values(std::string_view key) const;
  // The first pick of the key; empty when none.
  std::string First(std::string_view key) const;
  // The first pick of the key is exactly "true".
  bool On(std::string_view key) const;
  // The first pick as a decimal integer; 0 when none or not a number, the nearest limit beyond int64.
  std::int64_t Int(std::string_view key) const;
  // Stores a copy of the values under the key; no values removes the key.
  void Set(std::string_view key, std::vector<std::string> values);
  Selection Clone() const { return *this; }
  // This selection's entries, then the other's, which replace those of the same key.
  Selection Merge(const Selection& other) const;
};

// The older fixed form of video and torrent choices; read only to turn it into a Selection.
struct Choice {
  std::int64_t Quality = 0;  // tallest picture in lines; 0 for the best
  std::vector<std::string> Subtitles{};
  bool AudioOnly = false;
  std::string AudioFormat{};  // "mp3" converts the audio alone
  std::vector<FileKind> Kinds{};

  // No quality, subtitles, audio choice or kinds.
  bool Empty() const;
  // The choice as a selection ("quality", "subtitles", "kinds"); empty for an empty choice.
  model::Selection Selection() const;
};

base::Json ToJSON(const Selection& v);
[[nodiscard]] base::Error FromJSON(const base::Json& j, Selection& v);
void FromJSON(const base::Json& j, Selection& v, base::JsonDecoder& d);
WL_JSON_DECLARE(Choice);

}  // namespace wendloft::model
