/*
 * Simulates a download step by step, with a weight per thread and random numbers deciding how far
 * each segment moves. A task is laid out by initTransfer before advance moves it on. For ordinary
 * tasks the segments lead and Downloaded is summed from them; for torrents Downloaded leads and
 * syncPieces fits the cells to it.
 */
#include "client/demo/progress.h"

#include <algorithm>
#include <cmath>

namespace wendloft::demo {

namespace {

bool isTorrent(const model::Task& t) { return t.Kind == model::kKindTorrent; }

std::int64_t sumDone(const model::Task& t) {
  std::int64_t sum = 0;
  for (const auto& s : t.Segments) sum += s.Done;
  return sum;
}

// Bytes times a share, cut to a whole number.
std::int64_t scaled(std::int64_t bytes, double share) {
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(bytes) * share));
}

}  // namespace

// Maps the fraction of thread times 0.618034 to a range from 0.35 up to 1.6, so a thread keeps its
// weight from step to step without storing it. Thread 1 gives about 1.12, thread 2 about 0.65.
double threadWeight(std::int64_t thread) {
  double x = static_cast<double>(thread) * 0.618034;
  return (x - std::floor(x)) * 1.25 + 0.35;
}

void initTransfer(model::Task& t, Rand& rnd) {
  if (isTorrent(t)) {
    t.Pieces.cells.assign(kTorrentPieces, model::kPieceMissing);
    syncPieces(t, rnd);
    return;
  }
  std::int64_t n = t.Connections;
  if (n <= 0) n = kDefaultSegments;
  if (n > kMostSegments) n = kMostSegments;
  t.Threads = n;
  t.Segments.assign(static_cast<size_t>(n), model::Segment{});
  const std::int64_t q = t.Size / n;
  const double f = t.Fraction();
  const bool completed = t.Status == model::kStatusCompleted;
  for (std::int64_t i = 0; i < n; ++i) {
    auto& s = t.Segments[static_cast<size_t>(i)];
    s.Start = q * i;
    // The last segment takes the remainder of the division: size 10 over 4 gives 0-2, 2-4, 4-6 and
    // 6-10.
    s.End = i == n - 1 ? t.Size : q * (i + 1);
    if (completed) {
      s.Done = s.Len();
    } else {
      s.Done = std::min(s.Len(), scaled(s.Len(), f * (0.55 + 0.9 * rnd.Float())));
    }
    s.Prev = s.Done;
    // Numbers start at 1 because 0 marks a segment that no thread works on.
    s.Thread = s.Done < s.Len() ? i + 1 : 0;
  }
  t.Downloaded = sumDone(t);
  if (t.Status != model::kStatusDownloading) return;
  double w = 0;
  for (const auto& s : t.Segments)
    if (s.Thread != 0) w += threadWeight(s.Thread);
  if (w <= 0) return;
  for (auto& s : t.Segments)
    if (s.Thread != 0) s.Speed = scaled(t.Speed, threadWeight(s.Thread) / w);
}

void advance(model::Task& t, Rand& rnd) {
  t.History.push_back(t.Speed);
  if (t.History.size() > kHistorySamples)
    t.History.erase(t.History.begin(), t.History.end() - static_cast<std::ptrdiff_t>(kHistorySamples));
  if (isTorrent(t)) {
    t.Downloaded = std::min(t.Downloaded + t.Speed, t.Size);
    syncPieces(t, rnd);
    return;
  }
  for (auto& s : t.Segments) {
    s.Prev = s.Done;
    s.Speed = 0;
  }
  std::vector<double> weights(t.Segments.size(), 0);
  double sum = 0;
  for (size_t i = 0; i < t.Segments.size(); ++i) {
    if (t.Segments[i].Thread == 0) continue;
    weights[i] = (0.8 + 0.4 * rnd.Float()) * threadWeight(t.Segments[i].Thread);
    sum += weights[i];
  }
  // No thread is working, and the shares below would divide by zero.
  if (sum == 0) return;
  for (size_t i = 0; i < t.Segments.size(); ++i) {
    auto& s = t.Segments[i];
    if (s.Thread == 0) continue;
    std::int64_t share = std::min(scaled(t.Speed, weights[i] / sum), s.Remaining());
    s.Speed = share;
    s.Done += share;
  }
  // Collected first, since split inserts into Segments and would invalidate a loop over them.
  std::vector<std::int64_t> freed;
  for (auto& s : t.Segments) {
    if (s.Thread != 0 && s.Done == s.Len()) {
      freed.push_back(s.Thread);
      s.Thread = 0;
    }
  }
  for (auto thread : freed) split(t, thread);
  t.Downloaded = sumDone(t);
}

void split(model::Task& t, std::int64_t thread) {
  size_t best = t.Segments.size();
  for (size_t i = 0; i < t.Segments.size(); ++i) {
    const auto& s = t.Segments[i];
    if (s.Thread == 0 || s.Remaining() < kSmallestSplit) continue;
    if (best == t.Segments.size() || s.Remaining() > t.Segments[best].Remaining()) best = i;
  }
  if (best == t.Segments.size()) return;
  auto& chosen = t.Segments[best];
  // Halves what remains: with start 0, end 100 and 40 done, 60 remain and the cut is at 70. The
  // new segment must copy End before it is lowered.
  const std::int64_t cut = chosen.Start + chosen.Done + chosen.Remaining() / 2;
  model::Segment added{.Start = cut, .End = chosen.End, .Thread = thread};
  chosen.End = cut;
  t.Segments.insert(t.Segments.begin() + static_cast<std::ptrdiff_t>(best) + 1, added);
}

void settle(model::Task& t) {
  for (auto& s : t.Segments) {
    s.Prev = s.Done;
    s.Speed = 0;
  }
  for (auto& p : t.Pieces.cells)
    if (p == model::kPieceActive) p = model::kPieceMissing;
}

// Held pieces stay held even if the fraction falls; the others start over as missing, so the
// active ones are drawn anew on each call.
void syncPieces(model::Task& t, Rand& rnd) {
  const auto want = static_cast<std::int64_t>(std::trunc(t.Fraction() * static_cast<double>(kTorrentPieces)));
  std::int64_t held = 0;
  std::vector<size_t> missing;
  for (size_t i = 0; i < t.Pieces.cells.size(); ++i) {
    auto& p = t.Pieces.cells[i];
    if (p == model::kPieceHave) {
      ++held;
    } else {
      p = model::kPieceMissing;
      missing.push_back(i);
    }
  }
  rnd.Shuffle(missing);
  size_t next = 0;
  for (; held < want && next < missing.size(); ++next, ++held) t.Pieces.cells[missing[next]] = model::kPieceHave;
  if (t.Status != model::kStatusDownloading) return;
  // Goes on from where the filling stopped, so a piece just marked as held is not turned active.
  auto k = std::min(static_cast<size_t>(6 + rnd.Below(5)), missing.size() - next);
  for (size_t i = 0; i < k; ++i) t.Pieces.cells[missing[next + i]] = model::kPieceActive;
}

}  // namespace wendloft::demo
