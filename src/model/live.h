// The live figures of a running task that engines report and views draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace wendloft::model {

// One cell of a piece map.
using Piece = std::uint8_t;
inline constexpr Piece kPieceMissing = 0;
inline constexpr Piece kPieceActive = 1;  // partly there or being hashed
inline constexpr Piece kPieceHave = 2;

// A piece map; JSON: a string of one digit per piece ("0120"), null for none.
struct Pieces {
  std::vector<Piece> cells{};

  bool empty() const { return cells.empty(); }
  size_t size() const { return cells.size(); }
  bool operator==(const Pieces&) const = default;
};

// One byte range of a segmented HTTP download.
struct Segment {
  std::int64_t Start = 0;
  std::int64_t End = 0;   // just past the last byte
  std::int64_t Done = 0;  // bytes written
  std::int64_t Prev = 0;  // Done at the previous sample
  std::int64_t Speed = 0;
  std::int64_t Thread = 0;  // the connection working on it; 0 when none

  std::int64_t Len() const { return End - Start; }
  std::int64_t Remaining() const { return End - Start - Done; }
};

// One member file of a multi-file download.
struct TaskFile {
  std::string Path{};
  std::int64_t Size = 0;
  std::int64_t Done = 0;
  bool Selected = false;
};

// BitTorrent swarm figures.
struct Swarm {
  std::int64_t DHTNodes = 0;
  std::int64_t Known = 0;
  std::int64_t Trackers = 0;
  std::int64_t DHT = 0;
  std::int64_t PEX = 0;
  std::int64_t Connected = 0;
  std::int64_t Seeders = 0;
  bool FakeIP = false;
  std::int64_t Port = 0;
};

base::Json ToJSON(const Pieces& v);
// Reads a piece map; null gives none. Fails with "model: pieces %s" (not a JSON string: the
// number or bool, or "array" or "object") or
// "model: piece %q" (a character other than 0, 1, 2), leaving the target unchanged.
[[nodiscard]] base::Error FromJSON(const base::Json& j, Pieces& v);
void FromJSON(const base::Json& j, Pieces& v, base::JsonDecoder& d);
WL_JSON_DECLARE(Segment);
WL_JSON_DECLARE(TaskFile);
WL_JSON_DECLARE(Swarm);

}  // namespace wendloft::model
