#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/format.h"
#include "engine/ftp/source.h"
#include "engine/ftp/test_support.h"
#include "model/codes.h"
#include "testing/ftp_server.h"
#include "testing/process.h"
#include "testing/recording_clock.h"
#include "testing/test_ca.h"

namespace wendloft::ftp {
namespace {

using testing::Body;
using testing::FtpOptions;
using testing::FtpServer;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * 1024;

int Count(const std::vector<std::string>& cmds, std::string_view prefix) {
  return static_cast<int>(std::count_if(cmds.begin(), cmds.end(), [&](const std::string& c) {
    return c.starts_with(prefix);
  }));
}

bool Has(const std::vector<std::string>& cmds, std::string_view cmd) {
  return std::find(cmds.begin(), cmds.end(), cmd) != cmds.end();
}

class FtpEngineTest : public ::testing::Test {
 protected:
  // Starts a server over root_ (skips the test when pyftpdlib is missing).
  void Serve(FtpOptions o = {}) {
    o.root = root_.Path();
    auto s = FtpServer::Start(std::move(o));
    if (!s && base::Is(s.error(), testing::ErrNotInstalled)) {
      skipped_ = true;
      GTEST_SKIP() << s.error().Text();
    }
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
  }

  // The URL of a served file with the server's user and password.
  std::string URL(std::string_view path, std::string_view scheme = "ftp") const {
    const auto& o = srv_->Options();
    return base::Sprintf("%s://%s:%s@127.0.0.1:%d/%s", scheme, o.user, o.password, srv_->Port(), path);
  }

  Engine Quick(Options o = {}) {
    o.Backoff = kQuick;
    return Engine(std::move(o));
  }

  testing::TempDir root_, out_;
  std::unique_ptr<FtpServer> srv_;
  bool skipped_ = false;
};

#define SERVE(...)            \
  do {                        \
    Serve(__VA_ARGS__);       \
    if (skipped_ || HasFatalFailure()) return; \
  } while (0)

TEST_F(FtpEngineTest, CutConnectionResumesWithRestAtThePartialLength) {
  const Body body = Body::Generated(1, 10 * kMiB);
  root_.WriteFile("big.bin", body.Bytes());
  SERVE({.cut_after = 600 * kKiB});
  Engine e = Quick();

  Outcome o = RunJob(e, JobFor(URL("big.bin"), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text() << srv_->Log();

  const auto final = out_.Join("big.bin");
  EXPECT_EQ(Sha(final), body.Sha256());
  EXPECT_FALSE(std::filesystem::exists(final.string() + ".wendpart"));
  const auto cmds = srv_->Commands();
  EXPECT_EQ(Count(cmds, "RETR /big.bin"), 2) << srv_->Log();
  EXPECT_TRUE(Has(cmds, base::Sprintf("REST %d", 600 * kKiB))) << srv_->Log();
  engine::Progress p = o.t->Progress();
  EXPECT_EQ(p.Path, final.string());
  EXPECT_EQ(p.Size, 10 * kMiB);
  EXPECT_EQ(p.Downloaded, 10 * kMiB);
  EXPECT_EQ(p.Connections, 0);
  EXPECT_EQ(o.t->Checkpoint().value_or(""), base::Sprintf("{\"path\":%q}", final.string()));
}

// A partial file from an earlier run, against remote files of other sizes.
TEST_F(FtpEngineTest, ResumesFromThePartialFilesLength) {
  SERVE();
  struct Case {
    std::int64_t remote;
    bool rest;    // a restart at 400 is expected
    bool retr;    // a retrieval is expected at all
  } cases[] = {{1000, true, true}, {300, false, true}, {400, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const std::string name = base::Sprintf("f%d.bin", n++);
    const Body body = Body::Generated(7, static_cast<std::uint64_t>(c.remote));
    root_.WriteFile(name, body.Bytes());
    const auto final = out_.Join(name);
    // The partial file holds the first 400 bytes of a 1000-byte version of the file.
    out_.WriteFile(name + ".wendpart", Body::Generated(7, 1000).Bytes(0, 400));
    const size_t before = srv_->Commands().size();

    Engine e = Quick();
    Outcome o = RunJob(e, JobFor(URL(name), out_.Path(), "", base::Sprintf("{\"path\":%q}", final.string())));
    ASSERT_FALSE(o.start) << o.start.Text();
    ASSERT_FALSE(o.err) << o.err.Text();
    EXPECT_EQ(Sha(final), body.Sha256());

    auto all = srv_->Commands();
    std::vector<std::string> cmds(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(Has(cmds, "REST 400"), c.rest) << srv_->Log();
    EXPECT_EQ(Count(cmds, "RETR "), c.retr ? 1 : 0) << srv_->Log();
  }
}

TEST_F(FtpEngineTest, FailuresAreCoded) {
  root_.WriteFile("a.bin", "hello");
  SERVE();
  const auto& so = srv_->Options();
  const int port = srv_->Port();
  auto closed = testing::RefusingPort::Open();
  ASSERT_TRUE(closed);
  struct Case {
    std::string url;
    std::string_view code;
  } cases[] = {
      {base::Sprintf("ftp://%s:hunter2@127.0.0.1:%d/a.bin", so.user, port), model::code::kFTPLogin},
      {base::Sprintf("ftp://%s:%s@127.0.0.1:%d/missing.bin", so.user, so.password, port), model::code::kHTTPNotFound},
      {base::Sprintf("ftp://127.0.0.1:%d/a.bin", port), model::code::kFTPLogin},  // anonymous is not allowed
      {base::Sprintf("ftp://u:p@127.0.0.1:%d/a.bin", closed->Port()), model::code::kNetFailed},
      {base::Sprintf("gopher://127.0.0.1:%d/a.bin", port), model::code::kHandlerNone},
      {"ftp:///a.bin", model::code::kHandlerNone},
      {"ftp://bad host/a.bin", model::code::kHandlerNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Engine e = Quick();
    Outcome o = RunJob(e, JobFor(c.url, out_.Path()));
    EXPECT_EQ(Code(o.start), c.code) << o.start.Text();
    EXPECT_EQ(o.start.Text().find("hunter2"), std::string::npos) << o.start.Text();
  }
  // Nothing was claimed for the failed starts.
  EXPECT_TRUE(std::filesystem::is_empty(out_.Path()));
}

TEST_F(FtpEngineTest, StatusCodesMapToCodedErrors) {
  struct Case {
    int reply;
    std::string_view code;
  } cases[] = {{530, model::code::kFTPLogin},  {550, model::code::kHTTPNotFound}, {500, model::code::kHTTPStatus},
               {553, model::code::kHTTPStatus}, {450, model::code::kNetFailed},  {226, model::code::kNetFailed},
               {0, model::code::kNetFailed}};
  for (const Case& c : cases) {
    base::Error e = ftpFailure(c.reply, base::New("cause"));
    EXPECT_EQ(model::CodeOf(e), c.code) << c.reply;
    if (c.code == model::code::kHTTPStatus) {
      EXPECT_EQ(model::ErrorOf(e)->Params.at("Status").Int(), c.reply);
    }
  }
}

TEST_F(FtpEngineTest, AnonymousLogin) {
  const Body body = Body::Generated(3, 5000);
  root_.WriteFile("pub/x.bin", body.Bytes());
  SERVE({.anonymous = true});
  Engine e = Quick();
  Outcome o = RunJob(e, JobFor(base::Sprintf("ftp://127.0.0.1:%d/pub/x.bin", srv_->Port()), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(out_.Join("x.bin")), body.Sha256());
  EXPECT_TRUE(Has(srv_->Commands(), "USER anonymous")) << srv_->Log();
}

TEST_F(FtpEngineTest, TakesTheNextFreeNameAndKeepsItAcrossRuns) {
  const Body body = Body::Generated(4, 3000);
  root_.WriteFile("dir/report.pdf", body.Bytes());
  out_.WriteFile("report.pdf", "someone else's");
  SERVE();
  Engine e = Quick();
  Outcome o = RunJob(e, JobFor(URL("dir/report.pdf"), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(out_.Join("report (1).pdf")), body.Sha256());
  EXPECT_EQ(testing::ReadFile(out_.Join("report.pdf")).value_or(""), "someone else's");
}

TEST_F(FtpEngineTest, ExplicitTls) {
  auto ca = testing::TestCA::New();
  ASSERT_TRUE(ca) << ca.error().Text();
  const Body body = Body::Generated(5, 300 * kKiB);
  root_.WriteFile("s.bin", body.Bytes());
  SERVE({.tls = (*ca)->Server(), .cut_after = 100 * kKiB});
  Engine e = Quick({.TLS = httpdl::TLSConfig{.CAFile = (*ca)->CAFile().string()}});
  Outcome o = RunJob(e, JobFor(URL("s.bin", "ftps"), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text() << srv_->Log();
  ASSERT_FALSE(o.err) << o.err.Text() << srv_->Log();
  EXPECT_EQ(Sha(out_.Join("s.bin")), body.Sha256());
  const auto cmds = srv_->Commands();
  EXPECT_TRUE(Has(cmds, "AUTH TLS")) << srv_->Log();
  EXPECT_TRUE(Has(cmds, "PROT P")) << srv_->Log();
  EXPECT_TRUE(Has(cmds, base::Sprintf("REST %d", 100 * kKiB))) << srv_->Log();

  // Without the test CA the server is not trusted; plain FTP is refused by the server.
  Engine system = Quick();
  EXPECT_EQ(Code(RunJob(system, JobFor(URL("s.bin", "ftps"), out_.Join("b"))).start), model::code::kNetFailed);
  EXPECT_NE(Code(RunJob(e, JobFor(URL("s.bin", "ftp"), out_.Join("c"))).start), "");
}

TEST_F(FtpEngineTest, TlsCertificateForAnotherNameFails) {
  auto ca = testing::TestCA::New();
  ASSERT_TRUE(ca) << ca.error().Text();
  auto other = (*ca)->Issue({"DNS:other.example"});
  ASSERT_TRUE(other) << other.error().Text();
  root_.WriteFile("s.bin", "data");
  SERVE({.tls = *other});
  Engine e = Quick({.TLS = httpdl::TLSConfig{.CAFile = (*ca)->CAFile().string()}});
  Outcome o = RunJob(e, JobFor(URL("s.bin", "ftps"), out_.Path()));
  EXPECT_EQ(Code(o.start), model::code::kNetFailed) << o.start.Text();
  EXPECT_FALSE(Has(srv_->Commands(), "RETR /s.bin"));
}

TEST_F(FtpEngineTest, TlsRequiredWhenAsked) {
  root_.WriteFile("s.bin", "data");
  SERVE();  // no TLS at all
  Engine e = Quick();
  Outcome o = RunJob(e, JobFor(URL("s.bin", "ftps"), out_.Path()));
  EXPECT_TRUE(o.start);
  EXPECT_FALSE(Has(srv_->Commands(), "PASS ****")) << "no password over a plain connection";
}

// The server goes away after the first cut: every reconnection fails, after a
// back-off of about a second first, and the transfer gives up after 8 tries.
TEST_F(FtpEngineTest, UnreachableOnEveryReconnectionGivesUpAfterEightTries) {
  const Body body = Body::Generated(6, 200 * kKiB);
  root_.WriteFile("g.bin", body.Bytes());
  SERVE({.cut_after = 50 * kKiB});
  testing::RecordingClock clock;
  Engine e({.Clock = &clock});
  auto t = e.Start(base::Background(), JobFor(URL("g.bin"), out_.Path()));
  ASSERT_TRUE(t) << t.error().Text();

  ASSERT_TRUE(clock.fake.BlockUntilWaiters(1, 30s));
  srv_->Stop();
  for (int i = 0; i < 8 && !(*t)->Done().IsSet(); i++) {
    if (!clock.fake.BlockUntilWaiters(1, 30s)) break;
    clock.fake.Advance(clock.Waits().back());
    (*t)->Done().WaitFor(100ms);
  }
  ASSERT_TRUE((*t)->Done().WaitFor(30s));
  EXPECT_EQ(Code((*t)->Wait()), model::code::kNetFailed) << (*t)->Wait().Text();
  auto waits = clock.Waits();
  ASSERT_EQ(waits.size(), 7u);
  EXPECT_GE(waits[0], 800ms);
  EXPECT_LT(waits[0], 1200ms);
  EXPECT_GE(waits[1], 1600ms);
  EXPECT_LT(waits[1], 2400ms);
  // The partial file stays for the next start.
  EXPECT_EQ(std::filesystem::file_size(out_.Join("g.bin.wendpart")), static_cast<std::uintmax_t>(50 * kKiB));
}

TEST_F(FtpEngineTest, CancelledTransferStopsWithTheCauseAndResumesLater) {
  const Body body = Body::Generated(8, 4 * kMiB);
  root_.WriteFile("c.bin", body.Bytes());
  SERVE();
  auto slow = engine::NewLimiter(512 * kKiB);
  Engine e = Quick({.Limiter = slow});
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto t = e.Start(ctx, JobFor(URL("c.bin"), out_.Path()));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(testing::WaitUntil([&] { return (*t)->Progress().Downloaded > 0; }, 30s));
  cancel(kPaused);
  ASSERT_TRUE((*t)->Done().WaitFor(30s));
  EXPECT_TRUE(base::Is((*t)->Wait(), kPaused)) << (*t)->Wait().Text();
  const std::int64_t have = (*t)->Progress().Downloaded;
  EXPECT_LT(have, 4 * kMiB);
  auto state = (*t)->Checkpoint();
  ASSERT_TRUE(state);

  slow->SetLimit(0);
  Outcome o = RunJob(e, JobFor(URL("c.bin"), out_.Path(), "", *state));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(out_.Join("c.bin")), body.Sha256());
  EXPECT_TRUE(Has(srv_->Commands(), base::Sprintf("REST %d", have))) << srv_->Log();
}

// The speed is the mean of the last figure and the bytes per second since the last sample.
TEST_F(FtpEngineTest, SpeedIsSampledOnTheClock) {
  root_.WriteFile("s.bin", Body::Generated(10, 100'000).Bytes());
  SERVE();
  testing::RecordingClock clock;
  Engine e({.Backoff = kQuick, .Clock = &clock});
  Outcome o = RunJob(e, JobFor(URL("s.bin"), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.t->Progress().Speed, 0);  // less than half a second has passed
  clock.fake.Advance(1s);
  engine::Progress p = o.t->Progress();
  EXPECT_EQ(p.Speed, 50'000);
  EXPECT_EQ(p.SampledAt, clock.Now());
  clock.fake.Advance(2s);
  EXPECT_EQ(o.t->Progress().Speed, 25'000);
}

TEST_F(FtpEngineTest, NamesWithSpacesAndUnicode) {
  const Body body = Body::Generated(9, 2000);
  root_.WriteFile("a dir/名前 1.bin", body.Bytes());
  SERVE();
  Engine e = Quick();
  Outcome o = RunJob(e, JobFor(URL("a%20dir/%E5%90%8D%E5%89%8D%201.bin"), out_.Path()));
  ASSERT_FALSE(o.start) << o.start.Text() << srv_->Log();
  ASSERT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(Sha(out_.Join("名前 1.bin")), body.Sha256());
}

}  // namespace
}  // namespace wendloft::ftp
