/*
 * Drives the simulated transfer and checks the segment lists, piece maps and speed history it
 * leaves in a task. A test builds a task through one of two small builders or by hand, lays it out
 * with initTransfer or fills the segments itself, and then calls advance, split or syncPieces.
 * Each Rand gets a fixed seed and carries its state from call to call, so the order of calls
 * within a test matters. Random results are checked by bounds and invariants rather than exact
 * figures, since the standard leaves the numbers of uniform_int_distribution to the library.
 */
#include "client/demo/progress.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace wendloft::demo {
namespace {

// Twice kSmallestSplit, so a remainder of one kMiB is large enough to be split.
constexpr std::int64_t kMiB = 1'048'576;

// Lays out nothing: a test must call initTransfer or fill Segments itself before it advances the
// task.
model::Task segmented(std::string status, std::int64_t size, std::int64_t downloaded, std::int64_t connections,
                      std::int64_t speed = 0) {
  model::Task t;
  t.Kind = "app";
  t.Status = std::move(status);
  t.Size = size;
  t.Downloaded = downloaded;
  t.Connections = connections;
  t.Speed = speed;
  return t;
}

// The kind is what makes initTransfer lay out pieces instead of segments, so the connection count
// is passed as 0.
model::Task torrent(std::string status, std::int64_t size, std::int64_t downloaded, std::int64_t speed = 0) {
  model::Task t = segmented(std::move(status), size, downloaded, 0, speed);
  t.Kind = "torrent";
  return t;
}

std::int64_t count(const model::Task& t, model::Piece state) {
  return std::ranges::count(t.Pieces.cells, state);
}

std::int64_t sumDone(const model::Task& t) {
  std::int64_t sum = 0;
  for (const auto& s : t.Segments) sum += s.Done;
  return sum;
}

// The segments cover the file in byte order without gaps, none overfilled.
void expectTiled(const model::Task& t) {
  // Holds the end of the previous segment, so a gap and an overlap both fail. Empty segments pass,
  // as their start and end are equal.
  std::int64_t at = 0;
  for (const auto& s : t.Segments) {
    EXPECT_EQ(s.Start, at);
    EXPECT_GE(s.Done, 0);
    EXPECT_LE(s.Done, s.Len());
    at = s.End;
  }
  EXPECT_EQ(at, t.Size);
}

TEST(DemoLayout, SegmentCountFollowsConnectionsWithinBounds) {
  struct Case {
    // Zero or less falls back to kDefaultSegments, 1 and 16 are kept, and 42 is cut to
    // kMostSegments.
    std::int64_t connections, segments;
  } cases[] = {{0, 8}, {-3, 8}, {1, 1}, {16, 16}, {42, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connections);
    Rand rnd(1);
    auto t = segmented("queued", 100 * kMiB, 0, c.connections);
    initTransfer(t, rnd);
    EXPECT_EQ(static_cast<std::int64_t>(t.Segments.size()), c.segments);
    EXPECT_EQ(t.Threads, c.segments);
    // The bounded count goes to Threads; the requested number must stay as it was.
    EXPECT_EQ(t.Connections, c.connections);
    expectTiled(t);
  }
}

TEST(DemoLayout, ByStatus) {
  Rand rnd(7);
  // Nothing downloaded: empty segments, every one with its own thread, no speeds.
  auto queued = segmented("queued", 80 * kMiB, 0, 4);
  initTransfer(queued, rnd);
  for (size_t i = 0; i < queued.Segments.size(); ++i) {
    EXPECT_EQ(queued.Segments[i].Done, 0);
    // Threads count from 1, because 0 marks a segment nobody works on.
    EXPECT_EQ(queued.Segments[i].Thread, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(queued.Segments[i].Speed, 0);
  }
  EXPECT_EQ(queued.Downloaded, 0);

  // The three extra bytes do not divide by eight, so the segments cannot all be equally long.
  auto done = segmented("completed", 80 * kMiB + 3, 80 * kMiB + 3, 8);
  initTransfer(done, rnd);
  for (const auto& s : done.Segments) {
    EXPECT_EQ(s.Done, s.Len());
    EXPECT_EQ(s.Thread, 0);
  }
  EXPECT_EQ(done.Downloaded, done.Size);

  // Downloading: bytes scattered around the fraction, the speed shared among the threads.
  auto running = segmented("downloading", 160 * kMiB, 80 * kMiB, 8, 8 * kMiB);
  initTransfer(running, rnd);
  expectTiled(running);
  // Scattering moves the total away from the 80 MiB asked for, so Downloaded must be the sum of
  // the segments.
  EXPECT_EQ(running.Downloaded, sumDone(running));
  EXPECT_GT(running.Downloaded, 0);
  EXPECT_LT(running.Downloaded, running.Size);
  std::int64_t speeds = 0;
  for (const auto& s : running.Segments) {
    EXPECT_EQ(s.Prev, s.Done);
    if (s.Thread != 0) {
      EXPECT_GT(s.Speed, 0);
    }
    speeds += s.Speed;
  }
  EXPECT_LE(speeds, running.Speed);
  // Shares rounded down lose less than one byte each, so eight of them together lose less than 8.
  EXPECT_GT(speeds, running.Speed - 8);
}

TEST(DemoLayout, FileSmallerThanSegmentCount) {
  Rand rnd(3);
  auto t = segmented("queued", 5, 0, 8);
  initTransfer(t, rnd);
  ASSERT_EQ(t.Segments.size(), 8u);
  // 5 / 8 is 0 in whole numbers, so seven segments are empty and have no thread, while the last
  // takes all 5 bytes and keeps number 8.
  for (size_t i = 0; i + 1 < t.Segments.size(); ++i) {
    EXPECT_EQ(t.Segments[i].Start, 0);
    EXPECT_EQ(t.Segments[i].End, 0);
    EXPECT_EQ(t.Segments[i].Thread, 0);
  }
  EXPECT_EQ(t.Segments.back().Start, 0);
  EXPECT_EQ(t.Segments.back().End, 5);
  EXPECT_EQ(t.Segments.back().Thread, 8);
}

TEST(DemoAdvance, KeepsSegmentsConsistentToTheEnd) {
  for (std::uint64_t seed : {1u, 2u, 99u}) {
    SCOPED_TRACE(seed);
    Rand rnd(seed);
    auto t = segmented("downloading", 64 * kMiB + 12'345, 3 * kMiB, 6, 5 * kMiB);
    initTransfer(t, rnd);
    size_t before = t.Segments.size();
    // About 61 MiB at no more than 5 MiB a second takes 13 rounds or so; the limit of 200 ends the
    // loop if progress stalls.
    for (int second = 0; second < 200 && t.Downloaded < t.Size; ++second) {
      std::int64_t was = t.Downloaded;
      advance(t, rnd);
      expectTiled(t);
      EXPECT_EQ(t.Downloaded, sumDone(t));
      EXPECT_GE(t.Downloaded, was);
      EXPECT_LE(t.Downloaded - was, t.Speed);
      for (const auto& s : t.Segments) EXPECT_EQ(s.Done - s.Prev, s.Speed);
    }
    // Finished threads steal work, so the list grows and the file gets done.
    EXPECT_GT(t.Segments.size(), before);
    // The tolerance is one smallest split for each of the six threads, 3 MiB in all.
    EXPECT_GT(t.Downloaded, t.Size - kSmallestSplit * 6);
  }
}

TEST(DemoAdvance, NothingToDoChangesOnlyTheHistory) {
  Rand rnd(5);
  auto t = segmented("downloading", 10 * kMiB, 10 * kMiB, 4, 2 * kMiB);
  // Laying the task out as completed fills every segment and frees every thread; going back to
  // downloading then leaves advance without work.
  t.Status = "completed";
  initTransfer(t, rnd);
  t.Status = "downloading";
  auto before = t;
  advance(t, rnd);
  EXPECT_EQ(t.History, std::vector<std::int64_t>{2 * kMiB});
  // The history has been checked, so it is put back to let the JSON comparison cover the rest.
  t.History = before.History;
  EXPECT_EQ(model::ToJSON(t), model::ToJSON(before));
}

TEST(DemoAdvance, HistoryKeepsTheLastMinute) {
  Rand rnd(5);
  // Far larger than the 1 + 2 + ... + 61 = 1891 bytes these speeds add up to, so the task cannot
  // finish early.
  auto t = torrent("downloading", 1'000'000 * kMiB, 0);
  initTransfer(t, rnd);
  for (std::int64_t i = 1; i <= 61; ++i) {
    t.Speed = i;
    advance(t, rnd);
  }
  ASSERT_EQ(t.History.size(), kHistorySamples);
  // The 61st sample pushes out the first, which had the value 1.
  EXPECT_EQ(t.History.front(), 2);
  EXPECT_EQ(t.History.back(), 61);
}

TEST(DemoAdvance, FinishedThreadSplitsTheLargestRemainder) {
  Rand rnd(11);
  model::Task t = segmented("downloading", 10 + 2 * kMiB, 0, 2, kMiB);
  // Set by hand so that thread 1 has only 10 bytes left and is free after the first second.
  t.Segments = {{.Start = 0, .End = 10, .Thread = 1}, {.Start = 10, .End = 10 + 2 * kMiB, .Thread = 2}};
  advance(t, rnd);
  ASSERT_EQ(t.Segments.size(), 3u);
  EXPECT_EQ(t.Segments[0].Thread, 0);
  EXPECT_EQ(t.Segments[0].Done, 10);
  // Taken after advance, since adding a segment to the vector can invalidate earlier references.
  const auto& cut = t.Segments[1];
  const auto& added = t.Segments[2];
  EXPECT_EQ(cut.Thread, 2);
  EXPECT_EQ(added.Thread, 1);
  EXPECT_EQ(added.Start, cut.End);
  EXPECT_EQ(added.End, 10 + 2 * kMiB);
  EXPECT_EQ(added.Done, 0);
  // The cut comes after thread 2 has made its progress for the second. If it fetched 300,001
  // bytes, 1,797,151 remain: it keeps 898,575 and the new segment gets 898,576.
  EXPECT_EQ(cut.Remaining(), (2 * kMiB - cut.Done) / 2);
  expectTiled(t);
}

TEST(DemoSplit, CutsOnlyRemaindersWorthIt) {
  struct Case {
    std::int64_t remainder;
    // The threshold is inclusive: 524,288 bytes are cut, 524,287 are not.
    bool cut;
  } cases[] = {{kMiB, true}, {kSmallestSplit, true}, {kSmallestSplit - 1, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remainder);
    model::Task t;
    t.Size = 100 + c.remainder;
    t.Segments = {{.Start = 0, .End = 100, .Done = 100}, {.Start = 100, .End = t.Size, .Thread = 2}};
    split(t, 1);
    if (!c.cut) {
      EXPECT_EQ(t.Segments.size(), 2u);
      continue;
    }
    ASSERT_EQ(t.Segments.size(), 3u);
    EXPECT_EQ(t.Segments[1].Len(), c.remainder / 2);
    EXPECT_EQ(t.Segments[2].Len(), c.remainder - c.remainder / 2);
    EXPECT_EQ(t.Segments[2].Thread, 1);
  }
}

TEST(DemoSplit, LargestRemainderFirstInListOnTies) {
  model::Task t;
  t.Size = 3 * kMiB;
  t.Segments = {{.Start = 0, .End = kMiB, .Done = kMiB},
                {.Start = kMiB, .End = 2 * kMiB, .Thread = 2},
                {.Start = 2 * kMiB, .End = 3 * kMiB, .Thread = 3}};
  split(t, 1);
  ASSERT_EQ(t.Segments.size(), 4u);
  // Both remainders are 1 MiB, so the earlier one is cut. Its second half goes in right behind it
  // at index 2 and moves thread 3 to index 3.
  EXPECT_EQ(t.Segments[2].Thread, 1);
  EXPECT_EQ(t.Segments[2].Start, kMiB + kMiB / 2);
  // A segment nobody works on is never cut.
  model::Task idle;
  idle.Size = 2 * kMiB;
  idle.Segments = {{.Start = 0, .End = 2 * kMiB}};
  split(idle, 1);
  EXPECT_EQ(idle.Segments.size(), 1u);
}

TEST(DemoPieces, FollowTheFraction) {
  struct Case {
    std::string status;
    std::int64_t downloaded;  // of 1000
    // The fraction of 192 rounded down: 500 gives 96, and 999 gives 191.8, so 191.
    std::int64_t held;
    bool inFlight;
  } cases[] = {
      {"downloading", 500, 96, true}, {"paused", 500, 96, false}, {"queued", 0, 0, false},
      {"downloading", 1000, 192, false},  // nothing left to fetch
      {"downloading", 999, 191, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + std::to_string(c.downloaded));
    Rand rnd(c.downloaded + 1);
    auto t = torrent(c.status, 1000, c.downloaded);
    initTransfer(t, rnd);
    ASSERT_EQ(t.Pieces.size(), static_cast<size_t>(kTorrentPieces));
    EXPECT_EQ(count(t, model::kPieceHave), c.held);
    auto flying = count(t, model::kPieceActive);
    if (c.inFlight) {
      // At least six are in flight unless fewer are missing; at 999 only one piece is left, so one
      // is enough.
      EXPECT_GE(flying, std::min<std::int64_t>(6, kTorrentPieces - c.held));
      EXPECT_LE(flying, 10);
    } else {
      EXPECT_EQ(flying, 0);
    }
  }
}

TEST(DemoPieces, HeldPiecesStayAndTheRestFillToTheEnd) {
  Rand rnd(21);
  // Each piece stands for 100 bytes, so 50 are held at the start and 700 bytes a second add about
  // seven.
  auto t = torrent("downloading", 192 * 100, 50 * 100, 700);
  initTransfer(t, rnd);
  auto held = t.Pieces;
  // A lower fraction never takes a piece back.
  t.Downloaded = 0;
  syncPieces(t, rnd);
  for (size_t i = 0; i < held.size(); ++i)
    if (held.cells[i] == model::kPieceHave) {
      EXPECT_EQ(t.Pieces.cells[i], model::kPieceHave);
    }
  // Restores the real figure, so that the loop goes on from a fraction that matches the held
  // pieces.
  t.Downloaded = 50 * 100;
  while (t.Downloaded < t.Size) {
    auto before = t.Pieces;
    advance(t, rnd);
    for (size_t i = 0; i < before.size(); ++i)
      if (before.cells[i] == model::kPieceHave) {
        EXPECT_EQ(t.Pieces.cells[i], model::kPieceHave);
      }
  }
  EXPECT_EQ(t.Downloaded, t.Size);
  EXPECT_EQ(count(t, model::kPieceHave), kTorrentPieces);
  EXPECT_EQ(count(t, model::kPieceActive), 0);
}

}  // namespace
}  // namespace wendloft::demo
