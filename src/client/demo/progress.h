// The simulated transfer of one task: segment maps whose threads finish and steal work,
// piece maps that fill in random order, and a minute of speed history. These run where no
// other thread can reach the task (before the client is shared, or under its lock).
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "model/task.h"

namespace wendloft::demo {

inline constexpr std::int64_t kTorrentPieces = 192;
inline constexpr std::int64_t kDefaultSegments = 8;
inline constexpr std::int64_t kMostSegments = 16;
inline constexpr std::int64_t kSmallestSplit = 524'288;
inline constexpr size_t kHistorySamples = 60;

// The simulation's pseudo-random source; one per client, used under its lock.
class Rand {
 public:
  explicit Rand(std::uint64_t seed) : gen_(seed) {}

  // Uniform in [0, 1), from 53 random bits.
  double Float() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }
  // A uniform whole number below n; 0 when n is 0 or less.
  std::int64_t Below(std::int64_t n) {
    if (n <= 0) return 0;
    return std::uniform_int_distribution<std::int64_t>(0, n - 1)(gen_);
  }
  // A uniform shuffle (Fisher-Yates).
  template <class T>
  void Shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) {
      auto j = static_cast<size_t>(Below(static_cast<std::int64_t>(i)));
      std::swap(v[i - 1], v[j]);
    }
  }

 private:
  std::mt19937_64 gen_;
};

// The fixed share of a worker thread, between 0.35 and 1.6.
double threadWeight(std::int64_t thread);

// Lays out a task's first progress: pieces for a torrent, else segments.
void initTransfer(model::Task& t, Rand& rnd);
// One second of progress for a downloading task.
void advance(model::Task& t, Rand& rnd);
// Gives a freed thread half of the largest remainder worth splitting.
void split(model::Task& t, std::int64_t thread);
// Stops the progress figures: no segment speed, no piece in flight.
void settle(model::Task& t);
// Brings the piece map in line with the task's fraction.
void syncPieces(model::Task& t, Rand& rnd);

}  // namespace wendloft::demo
