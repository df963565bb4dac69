/*
 * Maps the live download figures to and from JSON. Segment, TaskFile and Swarm use field tables,
 * while a piece map has hand-written functions that pack it into a string with one digit per
 * piece. The two FromJSON overloads for Pieces share one parser: one reports into a caller's
 * decoder, the other wraps it and returns the first error.
 */
#include "model/live.h"

#include "base/json_codec.h"

namespace wendloft::base {
template <>
struct JsonFields<model::Segment> {
  static constexpr std::string_view kName = "Segment";
  static auto Fields() {
    using T = model::Segment;
    return std::tuple(Field("start", &T::Start), Field("end", &T::End), Field("done", &T::Done),
                      Field("prev", &T::Prev), Field("speed", &T::Speed), Field("thread", &T::Thread));
  }
};
template <>
struct JsonFields<model::TaskFile> {
  static constexpr std::string_view kName = "TaskFile";
  static auto Fields() {
    using T = model::TaskFile;
    return std::tuple(Field("path", &T::Path), Field("size", &T::Size), Field("done", &T::Done),
                      Field("selected", &T::Selected));
  }
};
template <>
struct JsonFields<model::Swarm> {
  static constexpr std::string_view kName = "Swarm";
  static auto Fields() {
    using T = model::Swarm;
    return std::tuple(Field("dht_nodes", &T::DHTNodes), Field("known", &T::Known), Field("trackers", &T::Trackers),
                      Field("dht", &T::DHT), Field("pex", &T::PEX), Field("connected", &T::Connected),
                      Field("seeders", &T::Seeders), Field("fake_ip", &T::FakeIP), Field("port", &T::Port));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(Segment)
WL_JSON_DEFINE(TaskFile)
WL_JSON_DEFINE(Swarm)

base::Json ToJSON(const Pieces& v) {
  // Cell values above 2 are written as 2, since the reader refuses other digits: cells 0, 1, 2, 7
  // give "0122".
  std::string s(v.cells.size(), '0');
  for (size_t i = 0; i < v.cells.size(); i++) s[i] = static_cast<char>('0' + (v.cells[i] > 2 ? 2 : v.cells[i]));
  return base::Json(std::move(s));
}

void FromJSON(const base::Json& j, Pieces& v, base::JsonDecoder& d) {
  if (j.is_null()) {
    v.cells.clear();
    return;
  }
  if (!j.is_string()) {
    // A nested value is named by its kind, never written out (it may be deep or large).
    d.Fail(base::Errorf("model: pieces %s", j.is_array() ? "array" : j.is_object() ? "object" : base::DumpJSON(j)));
    return;
  }
  const auto& s = j.get_ref<const std::string&>();
  // Cells are collected apart and moved in at the end, so a bad character halfway leaves v as it
  // was.
  std::vector<Piece> cells;
  cells.reserve(s.size());
  for (char c : s) {
    if (c < '0' || c > '2') {
      d.Fail(base::Errorf("model: piece %q", c));
      return;
    }
    cells.push_back(static_cast<Piece>(c - '0'));
  }
  v.cells = std::move(cells);
}

// Decodes into a temporary and moves it over only when the decoder holds no error.
base::Error FromJSON(const base::Json& j, Pieces& v) {
  base::JsonDecoder d;
  Pieces tmp;
  FromJSON(j, tmp, d);
  if (d.first()) return d.first();
  v = std::move(tmp);
  return {};
}

}  // namespace wendloft::model
