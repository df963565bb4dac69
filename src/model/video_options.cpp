// The fixed options of video downloads.
#include <algorithm>

#include "model/option.h"

namespace wendloft::model {

namespace {

constexpr size_t kMaxQualities = 5;
constexpr size_t kMaxSubtitles = 12;

// "best" comes first and is the default. Heights carry a ready label, so 1080 becomes value "1080"
// with label "1080p", while the named choices carry a text code.
Option QualityOption(const std::vector<std::int64_t>& qualities) {
  Option o{.Key = "quality", .Code = "add.quality", .Kind = std::string(kOptionSingle), .Default = {"best"}};
  o.Values.push_back({.Value = "best", .Code = "add.quality.best"});
  for (std::int64_t q : qualities) o.Values.push_back({.Value = std::to_string(q), .Label = std::to_string(q) + "p"});
  o.Values.push_back({.Value = "audio", .Code = "add.quality.audio"});
  o.Values.push_back({.Value = "mp3", .Code = "add.quality.mp3"});
  return o;
}

// HideWhen repeats the key "quality" and the values "audio" and "mp3" from QualityOption; both
// places must change together.
Option SubtitlesOption(std::vector<OptionValue> values) {
  return Option{.Key = "subtitles",
                .Code = "add.subtitles",
                .Kind = std::string(kOptionMulti),
                .Values = std::move(values),
                .HideWhen = {{"quality", {"audio", "mp3"}}}};
}

// Matches by prefix, so "zh-Hans" ranks as Chinese.
int LanguageRank(const std::string& lang) {
  if (lang.starts_with("zh")) return 0;
  if (lang.starts_with("en")) return 1;
  return 2;
}

}  // namespace

std::vector<Option> VideoOptions(const std::optional<Media>& media) {
  std::vector<std::int64_t> qualities;
  std::vector<std::string> langs;
  if (media) {
    // Takes the first five in the order given; the min keeps the end iterator inside a shorter
    // list.
    qualities.assign(media->Qualities.begin(),
                     media->Qualities.begin() + std::min(kMaxQualities, media->Qualities.size()));
    langs = media->Subtitles;
  }
  // Must run before the cut below, or a Chinese or English track after the twelfth would be lost.
  // The stable sort keeps the given order within a rank: fr, en, zh becomes zh, en, fr.
  std::stable_sort(langs.begin(), langs.end(),
                   [](const std::string& a, const std::string& b) { return LanguageRank(a) < LanguageRank(b); });
  if (langs.size() > kMaxSubtitles) langs.resize(kMaxSubtitles);

  std::vector<Option> out{QualityOption(qualities)};
  if (!langs.empty()) {
    std::vector<OptionValue> values;
    for (const auto& l : langs) values.push_back({.Value = l, .Label = l});
    out.push_back(SubtitlesOption(std::move(values)));
  }
  return out;
}

std::vector<Option> VideoGroupOptions() {
  std::vector<OptionValue> langs;
  for (const char* l : {"zh", "en", "ja"}) langs.push_back({.Value = l, .Code = std::string("language.") + l});
  // These six heights are not cut by kMaxQualities, which only VideoOptions applies.
  return {QualityOption({2160, 1440, 1080, 720, 480, 360}), SubtitlesOption(std::move(langs))};
}

}  // namespace wendloft::model
