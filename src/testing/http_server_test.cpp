/*
 * These tests start a real server on the loopback address and drive it with the curl program, so
 * the checks cover what an independent client sees on the wire. The fixture owns the server, a
 * temporary directory and a deadline. A test registers resources or a handler, runs curl with its
 * body and headers sent to files, then compares the status, header dump and content hash with the
 * expected slice of a generated body. The server's own counters and request log confirm the same
 * exchange from the other side. Resources must be registered before curl runs, and counters read
 * before a later run changes them.
 */
#include "testing/http_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "testing/body.h"
#include "testing/deadline.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace wendloft::testing {
namespace {

using std::chrono::milliseconds;

// A header dump from curl -D: the last response's status and headers.
struct Dump {
  int status = 0;
  Headers headers;
};

// Each status line resets the result, so interim answers and followed redirects leave nothing
// behind. In "HTTP/1.1 206 Partial Content" the first space is at index 8, so the three characters
// from index 9 give 206.
Dump ParseDump(const std::string& text) {
  Dump d;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline removes only the '\n' of the CRLF ending. Without this step each value would keep a
    // '\r' and equal none of the expected strings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      d = Dump{};
      d.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      // Splitting at the first colon keeps later ones in the value, as in a date or an absolute
      // Location. For a value that is empty or all spaces, find_first_not_of gives npos and erase
      // clears the whole string.
      std::string v = line.substr(colon + 1);
      v.erase(0, v.find_first_not_of(' '));
      d.headers.emplace_back(line.substr(0, colon), v);
    }
  }
  return d;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
    // listening server and a valid port.
    auto err = srv_.Start();
    ASSERT_TRUE(err.ok()) << err.Text();
  }

  // curl without config files or proxies; the bounded run's result.
  RunResult Curl(std::vector<std::string> args, milliseconds timeout = milliseconds(30000)) {
    // curl honours -q only as its first argument, so it must stay ahead of everything the caller
    // adds.
    std::vector<std::string> argv = {"curl", "-q", "-s", "--noproxy", "*"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunProgram(argv, timeout);
    if (!r) {
      // ADD_FAILURE marks the test failed but does not leave it, and unlike ASSERT_* it may be
      // used in a function that returns a value. A nonzero exit code from curl is not a failure
      // here; the caller judges it.
      ADD_FAILURE() << r.error().Text();
      return {};
    }
    return *r;
  }

  std::string Path(const std::string& name) const { return dir_.Join(name).string(); }

  // An unreadable file yields its error in parentheses in place of a hash, so the caller's
  // comparison fails and prints the reason.
  std::string FileHash(const std::string& name) const {
    auto h = FileSha256(dir_.Join(name));
    return h ? *h : "(" + h.error().Text() + ")";
  }

  // A missing file and an empty one both give 0. The tests of cut and stalled answers depend on
  // this, as curl may create no file when no body byte arrives.
  std::uint64_t FileSize(const std::string& name) const {
    std::error_code ec;
    auto n = std::filesystem::file_size(dir_.Join(name), ec);
    return ec ? 0 : n;
  }

  // Inside the fixture this name hides the Headers type alias. An unreadable dump gives status 0
  // and no headers, which fails the callers' status checks.
  Dump Headers(const std::string& name) const {
    auto text = ReadFile(dir_.Join(name));
    return text ? ParseDump(*text) : Dump{};
  }

  // Members are destroyed in reverse order: the server joins its threads first, then the directory
  // goes, and the deadline object outlives both.
  Deadline deadline_{std::chrono::seconds(120)};  // first: destroyed last
  TempDir dir_;
  HttpServer srv_;
};

TEST_F(HttpServerTest, LargeBodyRangeAndFullAreByteExact) {
  const Body body = Body::Generated(7, 200ULL << 20);
  srv_.Serve("/big.bin", Resource{.body = body});
  // Both ends of a byte range are inclusive, hence the + 1 below: 150,000,000 - 12,345 + 1 =
  // 149,987,656 bytes.
  const std::uint64_t first = 12345, last = 150'000'000;

  RunResult r = Curl({"-r", std::to_string(first) + "-" + std::to_string(last), "-o", Path("range"), "-w",
                      "%{http_code}", srv_.URL("/big.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "206");
  ASSERT_EQ(FileSize("range"), last - first + 1);
  EXPECT_EQ(FileHash("range"), body.Sha256(first, last - first + 1));

  // The path has no leading '/' here, so this also checks that URL() adds one.
  r = Curl({"-o", Path("full"), "-w", "%{http_code}", srv_.URL("big.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "200");
  EXPECT_EQ(FileHash("full"), body.Sha256());

  EXPECT_EQ(srv_.RequestCount("/big.bin"), 2u);
  // Only body bytes count, not headers: 149,987,656 for the range plus 209,715,200 for the full
  // body.
  EXPECT_EQ(srv_.BytesSent("/big.bin"), (last - first + 1) + body.Size());
  EXPECT_EQ(srv_.BytesSent(), srv_.BytesSent("/big.bin"));
}

TEST_F(HttpServerTest, RangesAndValidators) {
  const Body body = Body::Generated(3, 1000);
  // This time is Tue, 14 Nov 2023 22:13:20 GMT, the date that the If-Range cases and the
  // Last-Modified check spell out.
  const auto modified = std::chrono::system_clock::from_time_t(1700000000);
  Resource res{.body = body, .etag = "\"v1\"", .last_modified = modified};
  srv_.Serve("/r", res);
  Resource plain = res;
  plain.ranges = false;
  srv_.Serve("/norange", plain);
  Resource ignoring = res;
  ignoring.always.ignore_range = true;
  srv_.Serve("/ignore", ignoring);

  struct Case {
    const char* name;
    const char* path;
    const char* range;
    const char* if_range;
    int status;
    const char* content_range;  // "" for none
    // The slice of the body that must arrive; length is also the expected Content-Length. For 1000
    // bytes the last index is 999, so "bytes=-10" starts at 990, "500-5000" is clipped to 500
    // bytes, and a start of 1000 gets 416 with an empty body. If-Range needs a strong match, so
    // the weak form of the same tag gets the full 200 answer.
    std::uint64_t offset, length;
  } cases[] = {
      {"first bytes", "/r", "bytes=0-99", nullptr, 206, "bytes 0-99/1000", 0, 100},
      {"open end", "/r", "bytes=990-", nullptr, 206, "bytes 990-999/1000", 990, 10},
      {"suffix", "/r", "bytes=-10", nullptr, 206, "bytes 990-999/1000", 990, 10},
      {"end past size", "/r", "bytes=500-5000", nullptr, 206, "bytes 500-999/1000", 500, 500},
      {"start past size", "/r", "bytes=1000-", nullptr, 416, "bytes */1000", 0, 0},
      {"several ranges", "/r", "bytes=0-9,20-29", nullptr, 200, "", 0, 1000},
      {"if-range same tag", "/r", "bytes=10-19", "\"v1\"", 206, "bytes 10-19/1000", 10, 10},
      {"if-range other tag", "/r", "bytes=10-19", "\"v2\"", 200, "", 0, 1000},
      {"if-range weak tag", "/r", "bytes=10-19", "W/\"v1\"", 200, "", 0, 1000},
      {"if-range same date", "/r", "bytes=10-19", "Tue, 14 Nov 2023 22:13:20 GMT", 206, "bytes 10-19/1000", 10,
       10},
      {"if-range older date", "/r", "bytes=10-19", "Tue, 14 Nov 2023 22:13:19 GMT", 200, "", 0, 1000},
      {"no ranges", "/norange", "bytes=0-9", nullptr, 200, "", 0, 1000},
      {"range ignored", "/ignore", "bytes=0-9", nullptr, 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-o", Path("body"), "-D", Path("head"), "-H", std::string("Range: ") + c.range};
    if (c.if_range) args.insert(args.end(), {"-H", std::string("If-Range: ") + c.if_range});
    args.push_back(srv_.URL(c.path));
    RunResult r = Curl(args);
    // Without -f curl exits 0 for a 416 too, so the status has to be checked from the dump.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Dump d = Headers("head");
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(FindHeader(d.headers, "Content-Range").value_or(""), c.content_range);
    // An absent header is an empty optional, which equals no string, so this also requires the
    // header to be present. The checks using value_or("") accept absence where the case expects
    // "".
    EXPECT_EQ(FindHeader(d.headers, "Content-Length"), std::to_string(c.length));
    // "/ignore" still advertises ranges, because ignore_range changes only how a range request is
    // answered. The std::string is needed because == on two char pointers compares addresses.
    EXPECT_EQ(FindHeader(d.headers, "Accept-Ranges").value_or(""), std::string(c.path) == "/norange" ? "" : "bytes");
    EXPECT_EQ(FindHeader(d.headers, "ETag"), "\"v1\"");
    EXPECT_EQ(FindHeader(d.headers, "Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(FileHash("body"), body.Sha256(c.offset, c.length));
  }
}

TEST_F(HttpServerTest, HeadAndDescriptiveHeaders) {
  Resource res{.body = Body::Fixed("hello world"),
               .content_type = "text/plain; charset=utf-8",
               .content_disposition = "attachment; filename=\"a b.txt\"",
               .headers = {{"X-Extra", "1"}, {"Cache-Control", "no-store"}}};
  srv_.Serve("/file", res);
  // With -I curl writes the response headers to the -o file, so no -D is needed. The answer
  // announces the 11 bytes of "hello world" but sends none, which is why BytesSent stays 0 below.
  RunResult r = Curl({"-I", "-o", Path("head"), srv_.URL("/file")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Dump d = Headers("head");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(FindHeader(d.headers, "Content-Length"), "11");
  EXPECT_EQ(FindHeader(d.headers, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(FindHeader(d.headers, "Content-Disposition"), "attachment; filename=\"a b.txt\"");
  EXPECT_EQ(FindHeader(d.headers, "X-Extra"), "1");
  EXPECT_EQ(FindHeader(d.headers, "Cache-Control"), "no-store");
  EXPECT_EQ(srv_.BytesSent("/file"), 0u);
  ASSERT_EQ(srv_.Requests("/file").size(), 1u);
  EXPECT_EQ(srv_.Requests("/file")[0].method, "HEAD");

  r = Curl({"-o", Path("missing"), "-w", "%{http_code}", srv_.URL("/nothing-here")});
  EXPECT_EQ(r.out, "404");
}

TEST_F(HttpServerTest, ScriptedOutcomesThenNormal) {
  const Body body = Body::Generated(11, 100'000);
  srv_.Serve("/f", Resource{.body = body});
  Outcome cut;
  cut.cut_after = 30'000;
  Outcome busy;
  busy.status = 503;
  busy.retry_after = "7";
  Outcome hang_up;
  hang_up.hang_up = true;
  Outcome cut_at_header;
  cut_at_header.cut_after = 0;
  Outcome short_stall;
  short_stall.stall_after = 5'000;
  short_stall.stall = milliseconds(100);
  Outcome late_header;
  late_header.delay_header = milliseconds(100);
  // Each request uses up one outcome from the front, so the order here must match the steps table.
  // The seventh step finds the script empty and gets the normal answer.
  ASSERT_TRUE(srv_.Script("/f", {cut, busy, hang_up, cut_at_header, short_stall, late_header}));
  EXPECT_FALSE(srv_.Script("/not-served", {cut}));

  struct Step {
    const char* name;
    int exit_code;  // curl's: 18 partial file, 52 empty reply
    int status;
    // Body bytes expected in the file; compared only when status is 200.
    std::uint64_t bytes;
  } steps[] = {
      {"cut", 18, 200, 30'000},        {"503", 0, 503, 0},          {"hang up", 52, 0, 0},
      {"cut at header", 18, 200, 0},   {"stall", 0, 200, 100'000},  {"late header", 0, 200, 100'000},
      {"script used up", 0, 200, 100'000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // curl may write no file at all, and the previous step's body would then be measured in its
    // place.
    std::filesystem::remove(dir_.Join("body"));
    RunResult r = Curl({"-o", Path("body"), "-D", Path("head"), srv_.URL("/f")});
    EXPECT_EQ(r.exit_code, s.exit_code) << r.err;
    // Status 0 stands for no response at all, as after the hang-up, so there is no header to
    // check.
    if (s.status != 0) {
      Dump d = Headers("head");
      EXPECT_EQ(d.status, s.status);
      if (s.status == 503) {
        EXPECT_EQ(FindHeader(d.headers, "Retry-After"), "7");
      }
      if (s.status == 200) {
        // The header announces the full 100,000 bytes even when the body is cut at 30,000 or at 0.
        // That mismatch is what makes curl exit with 18.
        EXPECT_EQ(FindHeader(d.headers, "Content-Length"), "100000");
      }
    }
    if (s.status == 200) {
      EXPECT_EQ(FileSize("body"), s.bytes);  // curl makes no file for no bytes
      if (s.bytes > 0) {
        EXPECT_EQ(FileHash("body"), body.Sha256(0, s.bytes));
      }
    }
  }
  // The count includes the request that was hung up on, and it would exceed seven if curl had
  // retried any step.
  EXPECT_EQ(srv_.RequestCount("/f"), std::size(steps));
}

TEST_F(HttpServerTest, StallsHoldTheClientUntilClose) {
  const Body body = Body::Generated(12, 10'000);
  Outcome stall_body;
  stall_body.stall_after = 1000;
  stall_body.stall = std::chrono::seconds(60);
  Outcome stall_header;
  stall_header.delay_header = std::chrono::seconds(60);
  srv_.Serve("/s", Resource{.body = body, .script = {stall_body, stall_header}});

  // The first request takes stall_body and receives 1000 bytes; the second takes stall_header and
  // receives nothing. Each curl gives up after 3 seconds, well inside the 60-second stalls.
  for (std::uint64_t want : {1000, 0}) {
    std::filesystem::remove(dir_.Join("body"));
    // Long enough for a busy machine to get the first 1000 bytes, far below the stall.
    RunResult r = Curl({"--max-time", "3", "-o", Path("body"), srv_.URL("/s")});
    EXPECT_EQ(r.exit_code, 28) << "curl's timeout; " << r.err;
    EXPECT_EQ(FileSize("body"), want);
  }
  // Both curl processes have exited by now, yet their answers still count as active while the
  // server sits in the stalls.
  EXPECT_TRUE(WaitUntil([&] { return srv_.Active("/s") == 2; }, milliseconds(5000)));  // both still stalled
  // The fixture's destructor closes the server again, which Close() permits.
  srv_.Close();                      // ends them without waiting out the stalls
  EXPECT_EQ(srv_.Active("/s"), 0);
}

TEST_F(HttpServerTest, ThrottleKeepsTheRate) {
  // 2,097,152 bytes per second, and the body has the same size.
  const std::uint64_t rate = 2ULL << 20;
  const Body body = Body::Generated(13, rate);  // about one second
  srv_.Serve("/slow", Resource{.body = body, .rate = rate});
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Curl({"-o", Path("body"), srv_.URL("/slow")});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(FileHash("body"), body.Sha256());
  // Never faster than the rate (a busy machine only makes it slower, so no lower bound).
  const double measured = static_cast<double>(body.Size()) / seconds;
  // The limit is broken only if the transfer takes less than about 0.67 s instead of 1 s. The
  // measured time includes starting curl, which can only lower the result.
  EXPECT_LT(measured, 1.5 * static_cast<double>(rate)) << seconds << " s";
}

TEST_F(HttpServerTest, ConnectionLimitAnswers429) {
  Outcome hold;
  // The stall begins after the header and before the first body byte, so this answer stays in
  // progress and occupies the single slot.
  hold.stall_after = 0;
  hold.stall = std::chrono::seconds(60);
  srv_.Serve("/lim", Resource{.body = Body::Generated(14, 1000),
                              .max_connections = 1,
                              .limit_retry_after = "3",
                              .script = {hold}});
  // Spawn returns while curl is still running, whereas Curl() would block until the held answer
  // ended.
  auto first = Process::Spawn({"curl", "-q", "-s", "--noproxy", "*", "--max-time", "20", "-o", Path("first"),
                               srv_.URL("/lim")});
  ASSERT_TRUE(first) << first.error().Text();
  // Without this wait the second request could arrive first, take the scripted hold and the only
  // slot, and leave the 429 to the other client.
  ASSERT_TRUE(WaitUntil([&] { return srv_.Active("/lim") == 1; }, milliseconds(5000)));

  RunResult r = Curl({"-o", Path("second"), "-D", Path("head"), srv_.URL("/lim")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Dump d = Headers("head");
  EXPECT_EQ(d.status, 429);
  EXPECT_EQ(FindHeader(d.headers, "Retry-After"), "3");
  // The refused request takes no slot: only the held answer is counted.
  EXPECT_EQ(srv_.Active("/lim"), 1);
}

TEST_F(HttpServerTest, RedirectsRelativeAndAbsolute) {
  srv_.Serve("/new", Resource{.body = Body::Fixed("moved here")});
  srv_.Serve("/rel", Redirect(302, "/new"));
  // An absolute target contains the port, so URL() can be used here only because SetUp has already
  // started the server.
  srv_.Serve("/abs", Redirect(301, srv_.URL("/rel")));

  // Without -L curl stops at the redirect, so the dump shows the 302 itself and its Location
  // exactly as given.
  RunResult r = Curl({"-o", Path("body"), "-D", Path("head"), srv_.URL("/rel")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Dump d = Headers("head");
  EXPECT_EQ(d.status, 302);
  EXPECT_EQ(FindHeader(d.headers, "Location"), "/new");

  // The chain is /abs (301), /rel (302), /new (200): two redirects, with the relative Location
  // resolved against the server's address.
  r = Curl({"-L", "-o", Path("body"), "-w", "%{http_code} %{num_redirects} %{url_effective}", srv_.URL("/abs")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "200 2 " + srv_.URL("/new"));
  EXPECT_EQ(ReadFile(dir_.Join("body")).value_or(""), "moved here");
}

TEST_F(HttpServerTest, KeepAliveAndFraming) {
  const Body body = Body::Generated(15, 300'001);
  srv_.Serve("/length", Resource{.body = body});
  srv_.Serve("/chunked", Resource{.body = body, .framing = Framing::kChunked});
  srv_.Serve("/close", Resource{.body = body, .framing = Framing::kClose});

  // One curl run: the first two share a connection, the close-delimited one ends it.
  RunResult r = Curl({"-o", Path("a"), srv_.URL("/length"), "-o", Path("b"), srv_.URL("/chunked"), "-D",
                      Path("head"), "-o", Path("c"), srv_.URL("/close")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* f : {"a", "b", "c"}) EXPECT_EQ(FileHash(f), body.Sha256()) << f;
  // curl reuses connections only within one process, so this must be checked before the next run
  // opens another.
  EXPECT_EQ(srv_.ConnectionCount(), 1u);
  EXPECT_EQ(srv_.RequestCount(), 3u);
  Dump d = Headers("head");
  // The dump's last response is the one for /close. It has no length, and ranges are offered only
  // with Content-Length framing.
  EXPECT_FALSE(FindHeader(d.headers, "Content-Length"));
  EXPECT_FALSE(FindHeader(d.headers, "Accept-Ranges"));

  // A chunked body ignores ranges.
  r = Curl({"-r", "0-9", "-o", Path("b"), "-w", "%{http_code}", srv_.URL("/chunked")});
  EXPECT_EQ(r.out, "200");
  EXPECT_EQ(FileHash("b"), body.Sha256());
}

TEST_F(HttpServerTest, HandlerSeesTheRequestAndEverythingIsRecorded) {
  // The handler is registered without a query, yet "/api?q=1" reaches it: lookup uses path, while
  // target keeps the query.
  srv_.Handle("/api", [](const Request& req) {
    return Reply{201, {{"X-Method", req.method}}, "got " + req.body + " for " + req.target};
  });
  RunResult r = Curl({"-X", "POST", "--data-binary", "abc", "-H", "X-Test: yes", "-D", Path("head"), "-o",
                      Path("body"), srv_.URL("/api?q=1")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Dump d = Headers("head");
  EXPECT_EQ(d.status, 201);
  EXPECT_EQ(FindHeader(d.headers, "X-Method"), "POST");
  EXPECT_EQ(ReadFile(dir_.Join("body")).value_or(""), "got abc for /api?q=1");

  auto reqs = srv_.Requests("/api");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api?q=1");
  EXPECT_EQ(reqs[0].path, "/api");
  // curl sent "X-Test"; the lowercase lookup relies on FindHeader ignoring case.
  EXPECT_EQ(FindHeader(reqs[0].headers, "x-test"), "yes");
  EXPECT_EQ(reqs[0].body, "abc");
  EXPECT_EQ(srv_.RequestCount("/api"), 1u);
  EXPECT_EQ(srv_.Requests().size(), 1u);

  // An upload that waits for "100 Continue" gets it (else curl would wait out its 60 s).
  const std::string upload(200'000, 'u');
  // The upload goes through a file because 200,000 bytes exceed what Linux accepts as a single
  // program argument.
  const auto upload_file = dir_.WriteFile("upload", upload);
  r = Curl({"--expect100-timeout", "60", "-H", "Expect: 100-continue", "--data-binary", "@" + upload_file.string(),
            "-o", Path("body"), srv_.URL("/api")},
           milliseconds(10000));
  // The run is limited to 10 s and curl would hold the body back for 60 s, so a server that never
  // sent the interim answer would show up here as a timeout.
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(srv_.Requests("/api").size(), 2u);
  EXPECT_EQ(srv_.Requests("/api")[1].body, upload);
}

TEST(HttpsServerTest, ServesWithTheTestCA) {
  auto ca = TestCA::New();
  ASSERT_TRUE(ca) << ca.error().Text();
  // A second authority that did not sign the server's certificate, used for the last rejection
  // check.
  auto other = TestCA::New();
  ASSERT_TRUE(other) << other.error().Text();
  HttpServer srv;
  auto err = srv.Start({.tls = (*ca)->Server()});
  ASSERT_TRUE(err.ok()) << err.Text();
  const Body body = Body::Generated(16, 500'000);
  srv.Serve("/s", Resource{.body = body});
  srv.Serve("/close", Resource{.body = body, .framing = Framing::kClose});
  ASSERT_TRUE(srv.URL("/s").starts_with("https://127.0.0.1:"));

  TempDir dir;
  auto curl = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-q", "-s", "--noproxy", "*"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunProgram(argv, std::chrono::seconds(30));
    // -1 means the run gave no result; it matches none of the exit codes expected below.
    return r ? r->exit_code : -1;
  };
  const std::string out = dir.Join("out").string();
  EXPECT_EQ(curl({"--cacert", (*ca)->CAFile().string(), "-o", out, srv.URL("/s")}), 0);
  EXPECT_EQ(FileSha256(out).value_or(""), body.Sha256());
  // Here the end of the connection is the end of the body, so exit code 0 also shows that curl
  // accepted how the TLS session was closed.
  EXPECT_EQ(curl({"--cacert", (*ca)->CAFile().string(), "-o", out, srv.URL("/close")}), 0);
  EXPECT_EQ(FileSha256(out).value_or(""), body.Sha256());
  // The name in the certificate.
  EXPECT_EQ(curl({"--cacert", (*ca)->CAFile().string(), "--resolve",
                  "localhost:" + std::to_string(srv.Port()) + ":127.0.0.1", "-o", out,
                  "https://localhost:" + std::to_string(srv.Port()) + "/s"}),
            0);
  // 60: the peer's certificate cannot be verified.
  EXPECT_EQ(curl({"-o", out, srv.URL("/s")}), 60);
  // Trusting some test authority is not enough: it has to be the one that issued this server's
  // certificate.
  EXPECT_EQ(curl({"--cacert", (*other)->CAFile().string(), "-o", out, srv.URL("/s")}), 60);
}

}  // namespace
}  // namespace wendloft::testing
