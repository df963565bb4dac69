// Selections (the user's picks among a download method's options) and the older Choice form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "model/kind.h"

namespace wendloft::model {

// Option key -> picked values. An option without picks takes its default.
// JSON: an object whose members are arrays of strings.
class Selection : public std::map<std::string, std::vector<std::string>> {
 public:
  using map::map;
};

// The older fixed form of video and torrent choices; read only to turn it into a Selection.
struct Choice {
  std::int64_t Quality = 0;  // tallest picture in lines; 0 for the best
  std::vector<std::string> Subtitles{};
  bool AudioOnly = false;
  std::string AudioFormat{};  // "mp3" converts the audio alone
  std::vector<FileKind> Kinds{};
};

base::Json ToJSON(const Selection& v);
[[nodiscard]] base::Error FromJSON(const base::Json& j, Selection& v);
void FromJSON(const base::Json& j, Selection& v, base::JsonDecoder& d);
WL_JSON_DECLARE(Choice);

}  // namespace wendloft::model
