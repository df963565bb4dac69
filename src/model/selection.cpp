#include "model/selection.h"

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

using SelectionMap = std::map<std::string, std::vector<std::string>>;

base::Json ToJSON(const Selection& v) { return base::EncodeJSON(static_cast<const SelectionMap&>(v)); }

base::Error FromJSON(const base::Json& j, Selection& v) {
  base::JsonDecoder d;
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
