#include "engine/httpdl/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "base/file.h"
#include "base/json_codec.h"
#include "engine/httpdl/http_engine.h"
#include "engine/httpdl/test_support.h"
#include "engine/httpdl/transfer_impl.h"
#include "logx/capture.h"
#include "testing/fake_clock.h"
#include "testing/pacing_relay.h"

namespace wendloft::httpdl {
namespace {

TEST(LayoutTest, SegmentsAndConnections) {
  struct Case {
    const char* name;
    std::int64_t size;
    bool ranges;
    int asked;
    int conns;
    std::size_t segments;
    std::int64_t first;  // the first segment's length
  };
  const Case cases[] = {
      {"10 MiB", 10 * kMiB, true, 0, 8, 8, 1'310'720},
      {"3 MiB", 3 * kMiB, true, 0, 8, 3, kMiB},
      {"2 GiB", 2048 * kMiB, true, 0, 16, 16, 128 * kMiB},
      {"just below 1 GiB", 1024 * kMiB - 1, true, 0, 8, 8, (1024 * kMiB - 1) / 8},
      {"100 asked", 100 * kMiB, true, 100, 64, 64, 1'638'400},
      {"3 asked", 10 * kMiB, true, 3, 3, 3, 3'495'253},
      {"no ranges", 10 * kMiB, false, 0, 1, 1, 10 * kMiB},
      {"undetermined", -1, false, 8, 1, 1, kOpenEnd},
      {"empty", 0, false, 0, 1, 0, 0},
      {"tiny", 10, true, 0, 8, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Info info{.Size = c.size, .Ranges = c.ranges};
    int conns = connectionsFor(c.asked, info);
    EXPECT_EQ(conns, c.conns);
    auto segs = layout(c.size, conns, kDefaultMinSplit);
    ASSERT_EQ(segs.size(), c.segments);
    if (segs.empty()) continue;
    EXPECT_EQ(segs[0].End - segs[0].Start, c.first);
    // The segments tile the file.
    std::int64_t at = 0;
    for (const Range& r : segs) {
      EXPECT_EQ(r.Start, at);
      EXPECT_GT(r.End, r.Start);
      at = r.End;
    }
    EXPECT_EQ(at, c.size < 0 ? kOpenEnd : c.size);
  }
}

TEST(ResumeCheckTest, ValidatorsSizeAndTiling) {
  const std::string lm = "Mon, 01 Jan 2024 00:00:00 GMT", lm2 = "Tue, 02 Jan 2024 00:00:00 GMT";
  const std::vector<Range> tiles = {{0, 50, 10}, {50, 100, 50}};
  struct Case {
    const char* name;
    State st;
    Info info;
    bool holds;
  };
  auto st = [&](std::string etag, std::string lmod, std::vector<Range> ranges = {}) {
    return State{.URL = "http://h/f", .Size = 100, .ETag = etag, .LastModified = lmod,
                 .Ranges = ranges.empty() ? tiles : ranges};
  };
  auto info = [&](std::string etag, std::string lmod) {
    return Info{.Size = 100, .Ranges = true, .ETag = etag, .LastModified = lmod};
  };
  const Case cases[] = {
      {"same ETag", st("\"a\"", ""), info("\"a\"", ""), true},
      {"other ETag", st("\"a\"", ""), info("\"b\"", ""), false},
      {"same ETag, other Last-Modified", st("\"a\"", lm), info("\"a\"", lm2), true},
      {"same Last-Modified", st("", lm), info("", lm), true},
      {"other Last-Modified", st("", lm), info("", lm2), false},
      {"Last-Modified gone", st("", lm), info("", ""), false},
      {"ETag only on the server", st("", ""), info("\"a\"", ""), false},
      {"ETag only in the state", st("\"a\"", ""), info("", ""), false},
      {"Last-Modified only on the server", st("", ""), info("", lm), false},
      {"ETag only in the state, Last-Modified only on the server", st("\"a\"", ""), info("", lm), false},
      {"Last-Modified only in the state, ETag only on the server", st("", lm), info("\"a\"", ""), false},
      {"no validators", st("", ""), info("", ""), true},
      {"ETag on one side, same Last-Modified", st("\"a\"", lm), info("", lm), true},
      {"other size", st("", ""), Info{.Size = 101, .Ranges = true}, false},
      {"no ranges now", st("", ""), Info{.Size = 100, .Ranges = false}, false},
      {"gap", st("", "", {{0, 40, 0}, {50, 100, 0}}), info("", ""), false},
      {"short of the size", st("", "", {{0, 50, 0}, {50, 90, 0}}), info("", ""), false},
      {"done beyond its range", st("", "", {{0, 50, 51}, {50, 100, 0}}), info("", ""), false},
      {"negative done", st("", "", {{0, 50, -1}, {50, 100, 0}}), info("", ""), false},
      {"empty range", st("", "", {{0, 0, 0}, {0, 100, 0}}), info("", ""), false},
      {"version 2", [&] { State s = st("", ""); s.Version = 2; return s; }(), info("", ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resume(c.st, c.info);
    EXPECT_EQ(got.has_value(), c.holds);
    if (got) {
      EXPECT_EQ(*got, c.st.Ranges);
    }
  }
  State empty{.URL = "http://h/f", .Size = 100};
  EXPECT_FALSE(resume(empty, info("", "")));
}

TEST(StateTest, JSONForm) {
  State st{.URL = "http://h/f", .Size = 10, .ETag = "\"v\"", .Ranges = {{0, 10, 3}}};
  EXPECT_EQ(base::DumpJSON(ToJSON(st)),
            R"({"version":1,"url":"http://h/f","size":10,"etag":"\"v\"","ranges":[{"start":0,"end":10,"done":3}]})");
  EXPECT_EQ(st.Downloaded(), 3);
  State none{.URL = "http://h/e", .Size = 0, .LastModified = "x"};
  EXPECT_EQ(base::DumpJSON(ToJSON(none)), R"({"version":1,"url":"http://h/e","size":0,"last_modified":"x","ranges":null})");
  State back;
  ASSERT_FALSE(base::DecodeJSONText(base::DumpJSON(ToJSON(st)), back));
  EXPECT_EQ(back.Ranges, st.Ranges);
  EXPECT_EQ(back.ETag, st.ETag);
}

// Whole downloads of different kinds of answer through the engine.
TEST_F(TransferTest, DownloadsCompleteThroughTheEngine) {
  const Body body3 = Body::Generated(1, 3 * kMiB), body1 = Body::Generated(2, kMiB), body8 = Body::Generated(3, 8 * kMiB);
  srv_.Serve("/plain.bin", {.body = body3, .etag = "\"p\""});
  srv_.Serve("/empty.bin", {.body = Body::Fixed("")});
  srv_.Serve("/cut.bin", {.body = body1, .ranges = false, .script = {Outcome{}, Outcome{.cut_after = 100 << 10}}});
  srv_.Serve("/open.bin", {.body = body1, .ranges = false, .framing = testing::Framing::kClose});
  srv_.Serve("/limited.bin", {.body = body8});
  // Answers each range with at most 100 KiB, less than asked. The server outlives this
  // body's locals, so what its handlers use is copied into them.
  srv_.Handle("/short.bin", [body1](const testing::Request& r) {
    auto range = testing::FindHeader(r.headers, "Range");
    std::int64_t first = 0, last = body1.Size() - 1;
    if (range) std::sscanf(range->c_str(), "bytes=%ld-%ld", &first, &last);
    last = std::min<std::int64_t>(last, first + (100 << 10) - 1);
    return testing::Reply{.status = 206,
                          .headers = {{"Content-Range", base::Sprintf("bytes %d-%d/%d", first, last, body1.Size())}},
                          .body = body1.Bytes(first, last - first + 1)};
  });
  struct Case {
    const char* path;
    const Body* body;
    std::int64_t limit;
    int connections;
    std::size_t ranges;  // segments at the end; 0: any
  };
  const Body empty = Body::Fixed("");
  const Case cases[] = {
      {"/plain.bin", &body3, 0, 0, 3},
      {"/empty.bin", &empty, 0, 0, 0},
      {"/cut.bin", &body1, 0, 0, 1},
      {"/open.bin", &body1, 0, 0, 1},
      {"/short.bin", &body1, 0, 1, 1},
      // Under a limit an idle worker ends instead of splitting.
      {"/limited.bin", &body8, 64 * kMiB, 2, 2},
  };
  Engine eng(NewClient());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    engine::Job job{.Dir = In("out"), .Connections = c.connections, .Limit = c.limit};
    job.Resource.URL = srv_.URL(c.path);
    const std::uint64_t connsBefore = srv_.ConnectionCount();
    auto t = eng.Start(base::Background(), job);
    ASSERT_TRUE(t) << t.error().Text();
    ASSERT_TRUE((*t)->Done().WaitFor(30s));
    if (std::string_view(c.path) == "/short.bin") {
      EXPECT_LE(srv_.ConnectionCount() - connsBefore, 2u);  // the answers' connection is kept
    }
    ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
    engine::Progress p = (*t)->Progress();
    EXPECT_EQ(p.Path, In("out" + std::string(c.path)));
    EXPECT_EQ(p.Size, static_cast<std::int64_t>(c.body->Size()));
    EXPECT_EQ(p.Downloaded, p.Size);
    EXPECT_EQ(Sha(p.Path), c.body->Sha256());
    EXPECT_FALSE(std::filesystem::exists(p.Path + ".wendpart"));
    EXPECT_EQ(std::filesystem::status(p.Path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    auto cp = (*t)->Checkpoint();
    ASSERT_TRUE(cp);
    auto j = base::ParseJSON(*cp);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["path"], p.Path);
    if (c.ranges) {
      EXPECT_EQ((*j)["http"]["ranges"].size(), c.ranges);
    }
  }
  EXPECT_GT(srv_.BytesSent("/cut.bin"), body1.Size());  // started again from byte 0
  EXPECT_GE(srv_.RequestCount("/short.bin"), 11u);
}

// The first and last byte of each ranged request for path after the first `skip`
// requests (the probe's "bytes=0-0" left out).
std::vector<std::pair<std::int64_t, std::int64_t>> AskedRanges(const HttpServer& srv, const std::string& path,
                                                                std::size_t skip) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  auto reqs = srv.Requests(path);
  for (std::size_t i = skip; i < reqs.size(); i++) {
    auto range = testing::FindHeader(reqs[i].headers, "Range");
    std::int64_t first = 0, last = 0;
    if (!range || *range == "bytes=0-0" || std::sscanf(range->c_str(), "bytes=%ld-%ld", &first, &last) != 2) continue;
    out.emplace_back(first, last);
  }
  return out;
}

TEST_F(TransferTest, PausedAtHalfResumesFromTheCheckpoint) {
  const std::int64_t size = 64 * kMiB, seg = size / 8;
  const Body body = Body::Generated(42, size);
  // The first run's eight answers each stop halfway through their segment, so that
  // the pause always comes midway; later answers are whole.
  testing::Resource res{.body = body, .etag = "\"big\"", .script = {Outcome{}}};
  for (int i = 0; i < 8; i++) res.script.push_back(Outcome{.stall_after = seg / 2, .stall = 60s});
  srv_.Serve("/big.bin", res);
  Engine eng(NewClient());
  engine::Job job{.Dir = In("dl"), .Name = "big.bin", .Connections = 8};
  job.Resource.URL = srv_.URL("/big.bin");

  // The bounds only end a hung run: a busy machine moves 64 MiB slowly under the sanitizers.
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto first = eng.Start(ctx, job);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(testing::WaitUntil([&] { return (*first)->Progress().Downloaded >= size / 4; }, 120s));
  cancel(kPaused);
  ASSERT_TRUE((*first)->Done().WaitFor(120s));
  EXPECT_TRUE(base::Is((*first)->Wait(), kPaused));
  auto cp = (*first)->Checkpoint();
  ASSERT_TRUE(cp) << cp.error().Text();
  const std::string path = In("dl/big.bin");
  engine::Progress paused = (*first)->Progress();
  EXPECT_EQ(paused.Path, path);
  EXPECT_LT(paused.Downloaded, size);
  EXPECT_EQ(base::FileSize(path + ".wendpart").value_or(-1), size);
  EXPECT_FALSE(std::filesystem::exists(path));
  auto stored = base::ParseJSON(*cp);
  ASSERT_TRUE(stored);
  State at;
  ASSERT_FALSE(FromJSON((*stored)["http"], at));

  const std::size_t before = srv_.Requests("/big.bin").size();
  job.State = *cp;
  auto second = eng.Start(base::Background(), job);
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_TRUE((*second)->Done().WaitFor(120s));
  ASSERT_FALSE((*second)->Wait()) << (*second)->Wait().Text();
  EXPECT_EQ((*second)->Progress().Path, path);  // no new name
  EXPECT_EQ(Sha(path), body.Sha256());

  // The second run asks only for what the checkpoint had left, each part from its
  // first missing byte on.
  auto asked = AskedRanges(srv_, "/big.bin", before);
  for (const auto& [a, b] : asked) {
    SCOPED_TRACE(base::Sprintf("asked %d-%d", a, b));
    EXPECT_TRUE(std::any_of(at.Ranges.begin(), at.Ranges.end(),
                            [&](const Range& r) { return r.Start + r.Done <= a && b < r.End; }));
  }
  for (const Range& r : at.Ranges) {
    if (r.Done == r.End - r.Start) continue;
    SCOPED_TRACE(base::Sprintf("left %d-%d", r.Start + r.Done, r.End));
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto& q) { return q.first == r.Start + r.Done; }));
  }
  // Its segments tile the file, each one complete.
  auto done = (*second)->Checkpoint();
  ASSERT_TRUE(done);
  State end;
  ASSERT_FALSE(FromJSON((*base::ParseJSON(*done))["http"], end));
  std::int64_t pos = 0;
  for (const Range& r : end.Ranges) {
    EXPECT_EQ(r.Start, pos);
    EXPECT_EQ(r.Done, r.End - r.Start);
    pos = r.End;
  }
  EXPECT_EQ(pos, size);
  // Nothing else was reserved in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(In("dl"))) entries++;
  EXPECT_EQ(entries, 1);
}

// A stored state is taken over only while it still describes the file.
TEST_F(TransferTest, StoredStateResumesOrRestarts) {
  const std::int64_t size = 2 * kMiB;
  const Body body = Body::Generated(5, size);
  srv_.Serve("/f.bin", {.body = body, .etag = "\"v2\""});
  struct Case {
    const char* name;
    std::string etag;        // in the stored state
    std::int64_t partLen;    // -1: no partial file
    bool resumed;
  };
  const Case cases[] = {
      {"same ETag", "\"v2\"", size, true},
      {"changed ETag", "\"v1\"", size, false},
      {"partial file missing", "\"v2\"", -1, false},
      {"partial file of another length", "\"v2\"", size - 1, false},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = In(std::string(c.name) + ".bin");
    if (c.partLen >= 0) {
      // The first half as stored before, the rest zeros.
      std::string bytes = body.Bytes(0, size / 2);
      bytes.resize(static_cast<std::size_t>(c.partLen), '\0');
      ASSERT_FALSE(base::WriteFile(path + ".wendpart", bytes, 0644));
    }
    const std::uint64_t sentBefore = srv_.BytesSent("/f.bin");
    Request req{.URL = srv_.URL("/f.bin"), .Path = path, .Connections = 2};
    req.State = State{.URL = req.URL, .Size = size, .ETag = c.etag,
                      .Ranges = {{0, size / 2, size / 2}, {size / 2, size, 0}}};
    std::shared_ptr<Transfer> t;
    ASSERT_FALSE(Run(*client, req, &t));
    EXPECT_EQ(t->Resumed(), c.resumed);
    EXPECT_EQ(t->Restarted(), !c.resumed);
    EXPECT_EQ(Sha(path), body.Sha256());
    const std::uint64_t sent = srv_.BytesSent("/f.bin") - sentBefore;
    if (c.resumed) {
      EXPECT_LE(sent, static_cast<std::uint64_t>(size / 2 + 1));
    } else {
      EXPECT_GE(sent, static_cast<std::uint64_t>(size));  // from zero
    }
  }
}

// A 200 to a ranged request: the file changed when the probe had a validator.
TEST_F(TransferTest, RangeAnsweredWithTheWholeFile) {
  const std::string lm = "Mon, 01 Jan 2024 00:00:00 GMT";
  struct Case {
    const char* name;  // also the path
    std::string etag;
    bool lastModified;
    std::string ifRange;  // "" for none
    std::string code;
  };
  const Case cases[] = {
      {"strong-etag", "\"s\"", true, "\"s\"", "http.changed"},
      {"weak-etag", "W/\"w\"", true, lm, "http.changed"},
      {"no-validator", "", false, "", "http.bad_range"},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "/" + std::string(c.name);
    testing::Resource res{.body = Body::Generated(9, 512 << 10), .etag = c.etag, .script = {Outcome{}},
                          .always = Outcome{.ignore_range = true}};
    if (c.lastModified) res.last_modified = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    srv_.Serve(p, res);
    base::Error err = Run(*client, Request{.URL = srv_.URL(p), .Path = In(std::string(c.name) + ".bin")});
    EXPECT_EQ(Code(err), c.code) << err.Text();
    EXPECT_EQ(srv_.RequestCount(p), 2u);  // not retried
    auto reqs = srv_.Requests(p);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(testing::FindHeader(reqs[1].headers, "If-Range").value_or(""), c.ifRange);
  }
}

TEST_F(TransferTest, RefusedWorkersLeaveAndTwoComplete) {
  const Body body = Body::Generated(11, 4 * kMiB);
  const std::int64_t size = static_cast<std::int64_t>(body.Size());
  // The first two of the workers' first requests are held until all eight have come,
  // the other six are refused: two in progress at most.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0, active = 0;
  };
  auto gate = std::make_shared<Gate>();
  srv_.Handle("/busy.bin", [gate, body, size](const testing::Request& r) {
    const std::string range = testing::FindHeader(r.headers, "Range").value_or("");
    std::int64_t first = 0, last = size - 1;
    std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last);
    if (range != "bytes=0-0") {
      std::unique_lock lock(gate->mu);
      const int n = ++gate->arrived;
      gate->cv.notify_all();
      if (n <= 8) {
        if (gate->active >= 2) return testing::Reply{.status = 429};
        gate->active++;
        gate->cv.wait_for(lock, 20s, [&] { return gate->arrived >= 8; });
        gate->active--;
      }
    }
    return testing::Reply{.status = 206,
                          .headers = {{"Content-Range", base::Sprintf("bytes %d-%d/%d", first, last, size)}},
                          .body = body.Bytes(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last - first + 1))};
  });
  auto client = NewClient({.MinSplit = 512 << 10});
  const std::string path = In("busy.bin");
  ASSERT_FALSE(Run(*client, Request{.URL = srv_.URL("/busy.bin"), .Path = path, .Connections = 8}));
  EXPECT_EQ(Sha(path), body.Sha256());
  // The probe, six refused first requests, then the eight segments by the two workers left.
  EXPECT_EQ(srv_.RequestCount("/busy.bin"), 1u + 6u + 8u);
}

TEST_F(TransferTest, TheFirstBytesAreStoredAndAnnouncedAtOnce) {
  // A few bytes, then nothing for a minute; the clock never moves, so neither the
  // store interval nor the watchdog can be what stores them.
  const Body body = Body::Generated(21, kMiB);
  srv_.Serve("/first.bin", {.body = body, .always = Outcome{.stall_after = 1000, .stall = 60s}});
  testing::FakeClock clock;
  auto client = NewClient({.Clock = &clock});
  auto t = client->Start(base::Background(),
                         Request{.URL = srv_.URL("/first.bin"), .Path = In("first.bin"), .Connections = 1});
  ASSERT_TRUE(t) << t.error().Text();
  struct Seen {
    base::Signal called;
    std::int64_t downloaded = -1;
    int calls = 0;
  };
  auto seen = std::make_shared<Seen>();
  (*t)->OnFirstBytes([seen, tr = t->get()] {
    seen->downloaded = tr->Snapshot().Downloaded;
    ++seen->calls;
    seen->called.Set();
  });
  ASSERT_TRUE(seen->called.WaitFor(30s));
  EXPECT_GT(seen->downloaded, 0);
  EXPECT_LE(seen->downloaded, 1000);
  EXPECT_EQ(seen->calls, 1);
  // Asked for again once the bytes are there: called at once, on the caller's thread.
  bool again = false;
  (*t)->OnFirstBytes([&again] { again = true; });
  EXPECT_TRUE(again);
  EXPECT_FALSE((*t)->Done().IsSet());
  srv_.Close();  // ends the stalled answer
  (*t)->Close();
  EXPECT_EQ(seen->calls, 1);
}

TEST_F(TransferTest, FinalMoveNeverReplacesAFileThatAppeared) {
  const Body body = Body::Generated(12, 256 << 10);
  srv_.Serve("/a.bin", {.body = body});
  auto client = NewClient();
  auto path = engine::Reserve(In("m"), "a.bin");
  ASSERT_TRUE(path);
  ASSERT_FALSE(base::WriteFile(*path, "mine", 0644));  // appeared meanwhile
  std::shared_ptr<Transfer> t;
  ASSERT_FALSE(Run(*client, Request{.URL = srv_.URL("/a.bin"), .Path = *path}, &t));
  EXPECT_EQ(base::ReadFile(*path, 100).value_or(""), "mine");
  EXPECT_EQ(t->Path(), In("m/a (1).bin"));
  EXPECT_EQ(Sha(t->Path()), body.Sha256());
  EXPECT_FALSE(std::filesystem::exists(*path + ".wendpart"));
  EXPECT_FALSE(std::filesystem::exists(t->Path() + ".wendpart"));
}

// A 206 must hold exactly the bytes asked for, at the offset asked for: any other
// Content-Range fails the transfer before a byte is stored.
TEST_F(TransferTest, PartialAnswerOfOtherBytesFails) {
  const Body body = Body::Generated(16, 256 << 10);
  const std::int64_t size = static_cast<std::int64_t>(body.Size());
  struct Case {
    const char* name;  // also the path
    std::int64_t shiftFirst, shiftLast, shiftTotal;
    const char* text;  // instead of the computed Content-Range when set
    std::string code;
  };
  const Case cases[] = {
      {"as-asked", 0, 0, 0, nullptr, ""},
      {"starts-later", 4096, 0, 0, nullptr, "http.bad_range"},
      {"starts-earlier", -4096, -4096, 0, nullptr, "http.bad_range"},
      {"ends-beyond", 0, 1, 0, nullptr, "http.bad_range"},
      {"other-total", 0, 0, 1, nullptr, "http.bad_range"},
      {"unknown-total", 0, 0, 0, "bytes 0-131071/*", "http.bad_range"},
      {"unreadable", 0, 0, 0, "bytes 0-", "http.bad_range"},
  };
  auto client = NewClient({.MinSplit = 64 << 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "/" + std::string(c.name);
    srv_.Handle(p, [body, size, c](const testing::Request& r) {
      const std::string range = testing::FindHeader(r.headers, "Range").value_or("");
      std::int64_t first = 0, last = size - 1;
      std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last);
      std::string cr = base::Sprintf("bytes %d-%d/%d", first, last, size);
      if (range != "bytes=0-0") {  // the probe is answered as it is
        first += c.shiftFirst;
        last += c.shiftLast;
        cr = c.text ? std::string(c.text) : base::Sprintf("bytes %d-%d/%d", first, last, size + c.shiftTotal);
      }
      const std::int64_t from = std::clamp<std::int64_t>(first, 0, size);
      const std::int64_t to = std::clamp<std::int64_t>(last + 1, from, size);
      return testing::Reply{.status = 206, .headers = {{"Content-Range", cr}},
                            .body = body.Bytes(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to - from))};
    });
    const std::string path = In(std::string(c.name) + ".bin");
    // Two segments: the second asks from the middle on.
    base::Error err = Run(*client, Request{.URL = srv_.URL(p), .Path = path, .Connections = 2});
    EXPECT_EQ(Code(err), c.code) << err.Text();
    if (c.code.empty()) {
      EXPECT_EQ(Sha(path), body.Sha256());
    } else {
      // Not retried, nor asked for the rest: only the two segments are ever asked for.
      const std::pair<std::int64_t, std::int64_t> front{0, size / 2 - 1}, back{size / 2, size - 1};
      for (const auto& range : AskedRanges(srv_, p, 0))
        EXPECT_TRUE(range == front || range == back) << range.first << "-" << range.second;
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// A task's secret headers and cookies belong to the host they were given for: after a
// redirect to another host, neither the probe nor any segment request carries them;
// cookies go to every host they match. The server records each request's headers.
TEST_F(TransferTest, SecretsAndCookiesStayWithTheirHosts) {
  const Body body = Body::Generated(19, 3 * kMiB);
  srv_.Serve("/files/big.bin", {.body = body});
  const std::string port = std::to_string(srv_.Port());
  srv_.Serve("/away", testing::Redirect(302, "http://localhost:" + port + "/files/big.bin"));
  srv_.Serve("/same", testing::Redirect(302, "/files/big.bin"));
  struct Case {
    const char* start;
    bool secrets_follow;
    const char* final_cookie;  // what the file's requests carry as Cookie; "" for none
  } cases[] = {
      {"/away", false, "cdn=2"},
      {"/same", true, "sid=1"},
  };
  Engine eng(NewClient({.MinSplit = 256 << 10}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto before = srv_.Requests().size();
    engine::Job job{.Dir = In(std::string("out") + c.start), .Connections = 4};
    job.Resource.URL = srv_.URL(c.start);
    job.Resource.Header = {{"Authorization", "Bearer s3cret"}, {"X-Api-Key", "k3y"}, {"Referer", "https://site/"}};
    job.Resource.Cookies = {{.Name = "sid", .Value = "1", .Domain = "127.0.0.1", .HostOnly = true},
                            {.Name = "cdn", .Value = "2", .Domain = "localhost", .HostOnly = true}};
    auto t = eng.Start(base::Background(), job);
    ASSERT_TRUE(t) << t.error().Text();
    ASSERT_TRUE((*t)->Done().WaitFor(30s));
    ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
    EXPECT_EQ(Sha((*t)->Progress().Path), body.Sha256());

    const auto all = srv_.Requests();
    int file_requests = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
      const auto& r = all[i];
      auto header = [&](const char* name) { return testing::FindHeader(r.headers, name).value_or(""); };
      EXPECT_EQ(header("Referer"), "https://site/") << r.target;
      if (r.path == c.start) {
        EXPECT_EQ(header("Authorization"), "Bearer s3cret");
        EXPECT_EQ(header("X-Api-Key"), "k3y");
        EXPECT_EQ(header("Cookie"), "sid=1");
        continue;
      }
      ++file_requests;
      EXPECT_EQ(header("Authorization"), c.secrets_follow ? "Bearer s3cret" : "") << r.target;
      EXPECT_EQ(header("X-Api-Key"), c.secrets_follow ? "k3y" : "") << r.target;
      EXPECT_EQ(header("Cookie"), c.final_cookie) << r.target;
    }
    EXPECT_GE(file_requests, 3) << "the probe and the segments";
  }
}

// A redirect chain that began at a public address may not go on to this machine or a
// private network. Here the test names which server counts as which.
TEST_F(TransferTest, RedirectsFromPublicToPrivateAddressesAreRefused) {
  testing::HttpServer inside;
  ASSERT_FALSE(inside.Start());
  const Body body = Body::Generated(20, 64 << 10);
  inside.Serve("/secret.bin", {.body = body});
  srv_.Serve("/in", testing::Redirect(302, inside.URL("/secret.bin")));
  const int inside_port = inside.Port();
  auto client = NewClient({.LocalAddress = [inside_port](std::string_view, int port) { return port == inside_port; }});
  struct Case {
    const char* what;
    std::string url;
    std::string code;
  } cases[] = {
      {"public to private", srv_.URL("/in"), "http.redirect_blocked"},
      {"private to private", inside.URL("/secret.bin"), ""},
  };
  for (const auto& c : cases) {
    auto info = client->Probe(base::Background(), c.url, {});
    EXPECT_EQ(info ? "" : Code(info.error()), c.code) << c.what;
  }
  EXPECT_EQ(inside.RequestCount("/secret.bin"), 1u) << "the refused hop sent no request";
  auto got = client->Get(base::Background(), srv_.URL("/in"), {}, "", 1 << 20, nullptr);
  ASSERT_FALSE(got);
  auto coded = model::ErrorOf(got.error());
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->Code, "http.redirect_blocked");
  EXPECT_EQ(coded->Params.at("Host").Text(), "127.0.0.1");
  EXPECT_EQ(srv_.RequestCount("/in"), 2u) << "not retried";

  // With the default rule every loopback address is local: a loopback chain is not public.
  auto plain = NewClient();
  EXPECT_TRUE(plain->Probe(base::Background(), srv_.URL("/in"), {}));
}

// A server without ranges that always sends less than it announces is asked again only
// as often as the retry schedule allows: each attempt starts over, so none is progress.
TEST_F(TransferTest, AServerThatAlwaysSendsLessFailsAfterItsTries) {
  const Body body = Body::Generated(18, 512 << 10);
  srv_.Serve("/short-always.bin", {.body = body, .ranges = false, .always = Outcome{.cut_after = 100 << 10}});
  auto client = NewClient();
  const std::string path = In("short-always.bin");
  base::Error err = Run(*client, Request{.URL = srv_.URL("/short-always.bin"), .Path = path});
  EXPECT_EQ(Code(err), "net.failed") << err.Text();
  // The probe, then one request per try.
  EXPECT_EQ(srv_.RequestCount("/short-always.bin"), 1u + static_cast<std::uint64_t>(kQuick.Attempts));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A worker with nothing left to take splits the busy segment with the most left,
// in the middle of what it has left. The stored state lays out three segments:
// the first fast, the other two slow with 2 MiB and 6 MiB left.
TEST_F(TransferTest, IdleWorkerSplitsTheSegmentWithTheMostLeft) {
  const std::int64_t size = 17 * kMiB;
  const Body body = Body::Generated(17, size);
  srv_.Serve("/steal.bin", {.body = body, .etag = "\"s\""});
  testing::PacingRelay relay(srv_.Port());
  ASSERT_NE(relay.Port(), 0);
  relay.SetDefaultRate(10 << 10);
  relay.SetRate(0, 0);  // the probe and the first segment: as fast as they come
  const std::string path = In("steal.bin");
  ASSERT_FALSE(base::WriteFile(path + ".wendpart", std::string(static_cast<std::size_t>(size), '\0'), 0644));
  Request req{.URL = relay.URL("/steal.bin"), .Path = path, .Connections = 3};
  req.State = State{.URL = req.URL, .Size = size, .ETag = "\"s\"",
                    .Ranges = {{0, kMiB, 0}, {kMiB, 9 * kMiB, 6 * kMiB}, {9 * kMiB, size, 2 * kMiB}}};
  auto client = NewClient({.MinSplit = 512 << 10});
  auto t = client->Start(base::Background(), req);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_TRUE((*t)->Resumed());
  auto split = [&]() -> std::int64_t {
    for (std::int64_t s : relay.Starts())
      if (s != -1 && s != 0 && s != 7 * kMiB && s != 11 * kMiB) return s;
    return -1;
  };
  ASSERT_TRUE(testing::WaitUntil([&] { return split() >= 0; }, 20s)) << "no segment was split";
  // The last segment had 6 MiB left from 11 MiB on: split at about 14 MiB (a little
  // later for what it received meanwhile), never inside the middle segment.
  const std::int64_t at = split();
  EXPECT_GE(at, 14 * kMiB);
  EXPECT_LT(at, 15 * kMiB);
  EXPECT_EQ(at % kSplitAlign, 0);
  State st = (*t)->State();
  ASSERT_EQ(st.Ranges.size(), 4u);
  EXPECT_EQ(st.Ranges[1].End, 9 * kMiB);
  EXPECT_EQ(st.Ranges[2].End, at);
  EXPECT_EQ(st.Ranges[3].Start, at);
  EXPECT_EQ(st.Ranges[3].End, size);
}

// A stored state that does not decode is logged; the download starts over, on the
// partial file of the path the state still names, else under a new name.
TEST_F(TransferTest, UndecodableStoredStateIsLoggedAndStartsOver) {
  const Body body = Body::Generated(18, 512 << 10);
  srv_.Serve("/u.bin", {.body = body});
  struct Case {
    const char* name;  // also the folder
    std::string state;  // PATH stands for the earlier final path
    const char* want;   // the final name
  };
  const Case cases[] = {
      {"wrong-type", R"({"path":PATH,"http":{"version":1,"size":"big","ranges":7}})", "u.bin"},
      {"no-path", R"({"http":{"version":1}})", "u (1).bin"},
      {"not-json", R"({"path":PATH,"http":{"vers)", "u (1).bin"},
  };
  Engine eng(NewClient());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = In(c.name), earlier = dir + "/u.bin";
    std::filesystem::create_directories(dir);
    ASSERT_FALSE(base::WriteFile(earlier + ".wendpart", "stale bytes", 0644));
    std::string state = c.state;
    if (auto at = state.find("PATH"); at != std::string::npos) state.replace(at, 4, base::DumpJSON(base::Json(earlier)));
    engine::Job job{.Dir = dir, .Name = "u.bin", .State = state};
    job.Resource.URL = srv_.URL("/u.bin");
    logx::CaptureDefault logs(logx::Level::Warn);
    auto t = eng.Start(base::Background(), job);
    ASSERT_TRUE(t) << t.error().Text();
    ASSERT_TRUE((*t)->Done().WaitFor(30s));
    ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
    EXPECT_NE(logs.Text().find("the stored resume state does not decode"), std::string::npos) << logs.Text();
    EXPECT_EQ((*t)->Progress().Path, dir + "/" + c.want);
    EXPECT_EQ(Sha(dir + "/" + c.want), body.Sha256());
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + c.want + ".wendpart"));
  }
}

}  // namespace
}  // namespace wendloft::httpdl
