// What the picture tests share: a sample time and segments written in one line.
#pragma once

#include <cstdint>

#include "base/time.h"
#include "model/live.h"

namespace wendloft::viz::testdata {

inline constexpr std::int64_t kKiB = 1024;
// The time of the tasks' latest sample.
inline const base::Time kSample = base::FromUnixMilli(1'772'442'000'000);

inline model::Segment Seg(std::int64_t start, std::int64_t end, std::int64_t prev, std::int64_t done,
                          std::int64_t thread, std::int64_t speed = 0) {
  return {.Start = start, .End = end, .Done = done, .Prev = prev, .Speed = speed, .Thread = thread};
}

}  // namespace wendloft::viz::testdata
