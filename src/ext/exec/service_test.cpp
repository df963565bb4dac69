#include "ext/exec/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "base/sync.h"
#include "ext/exec/test_support.h"
#include "testing/deadline.h"
#include "testing/process.h"
#include "testing/recording_clock.h"
#include "test_paths.h"

namespace wendloft::exec {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

const std::string kService = EXEC_SERVICE;

// Sends one GET to the service and reads the answer.
void Get(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval tv{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  char buf[512];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

// StartService on a thread of its own, so that the test can move the clock meanwhile.
class Starting {
 public:
  Starting(Manager& m, base::Context ctx, ServiceSpec spec)
      : thread_([this, &m, ctx, spec] {
          result_ = m.StartService(ctx, spec);
          done_.Set();
        }) {}
  bool Done() const { return done_.IsSet(); }
  base::Result<std::unique_ptr<Service>>& Result() {
    thread_.join();
    return result_;
  }

 private:
  base::Signal done_;
  base::Result<std::unique_ptr<Service>> result_ = base::Fail(base::New("not started"));
  std::jthread thread_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m->Shutdown();
    EXPECT_EQ(m->Running(), 0);
  }

  ServiceSpec Spec(std::vector<std::string> args) {
    ServiceSpec s;
    s.Path = kService;
    s.Args = std::move(args);
    s.OnLine = out->Sink();
    return s;
  }

  std::vector<std::chrono::nanoseconds> Waits(std::chrono::nanoseconds d) {
    std::vector<std::chrono::nanoseconds> got;
    for (auto w : clock.Waits())
      if (w == d) got.push_back(w);
    return got;
  }

  // Moves the clock for the service until done() holds: each back-off as soon as it is
  // waited for, and a probe tick whenever one is armed and the service has printed a
  // line since the last (it may have started to listen or answered a probe), or once it
  // has been armed for 2 s without one (a probe cut off by its own time limit on a loaded
  // machine leaves no line). Waits of the durations in `keep` (start time-outs, idle
  // ticks) are left alone.
  void Drive(const std::function<bool()>& done, std::set<std::chrono::nanoseconds> keep = {}) {
    keep.insert(kDefaultStartTimeout);
    std::size_t seen = 0, lines_at_tick = 0;
    bool tick = false;
    std::chrono::steady_clock::time_point armed{};
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          if (done()) return true;
          auto waits = clock.Waits();
          for (; seen < waits.size(); ++seen) {
            if (waits[seen] == kProbeInterval) {
              tick = true;
              armed = std::chrono::steady_clock::now();
            } else if (!keep.contains(waits[seen])) {
              clock.fake.Advance(waits[seen]);
            }
          }
          if (tick && (out->Count() != lines_at_tick || std::chrono::steady_clock::now() - armed > 2s)) {
            tick = false;
            lines_at_tick = out->Count();
            clock.fake.Advance(kProbeInterval);
          }
          return false;
        },
        60s));
  }

  std::unique_ptr<Service> StartDriven(ServiceSpec spec, std::set<std::chrono::nanoseconds> keep = {}) {
    Starting start(*m, base::Background(), std::move(spec));
    Drive([&] { return start.Done(); }, keep);
    auto& r = start.Result();
    EXPECT_TRUE(r) << r.error().Text();
    return r ? std::move(*r) : nullptr;
  }

  testing::Deadline deadline{120s};
  testing::RecordingClock clock;
  // What every process of the service printed.
  std::unique_ptr<Collector> out = std::make_unique<Collector>();
  std::unique_ptr<Manager> m = NewManager({.Contain = Containment::kProcessGroup, .Clock = &clock});
};

TEST_F(ServiceTest, GivesUpAfterThreeStartsThatEnd) {
  struct Case {
    std::string code, err;
  } cases[] = {
      {"7", "exec: service ended before it was healthy: exec: exit status 7"},
      {"0", "exec: service ended before it was healthy: exited"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.err);
    out = std::make_unique<Collector>();
    auto r = m->StartService(base::Background(), Spec({"--port={port}", "--exit", "--code=" + c.code}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    EXPECT_NE(base::As<ExitedError>(r.error()), nullptr);
    auto ports = out->With("port ");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()).size(), 3u) << ::testing::PrintToString(ports);
    EXPECT_EQ(m->Running(), 0);
  }
}

TEST_F(ServiceTest, TimesOutAStartThatNeverListens) {
  Starting start(*m, base::Background(), Spec({"--port={port}", "--never-listen"}));
  ASSERT_TRUE(testing::WaitUntil([&] { return !Waits(kDefaultStartTimeout).empty() && !out->With("pid ").empty(); },
                                 20s));
  clock.fake.Advance(kDefaultStartTimeout + 1s);
  auto& r = start.Result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "exec: service not healthy within 30s");
  EXPECT_EQ(out->With("port ").size(), 1u);
  EXPECT_TRUE(GoneWithin(std::stoi(out->With("pid ")[0])));
  EXPECT_EQ(m->Running(), 0);
}

TEST_F(ServiceTest, ProbesTheHealthPathAndFillsInThePort) {
  ServiceSpec s = Spec({"--port={port}", "--statuses=503,204"});
  s.HealthPath = "health";
  s.Env = {{"SVC_PORT", "{port}:{port}"}, {"X{port}", "kept"}};
  auto svc = StartDriven(s);
  ASSERT_TRUE(svc);
  const std::string port = std::to_string(svc->Port());
  EXPECT_THAT(out->With("port "), ElementsAre(port));
  EXPECT_EQ(svc->URL(), "http://127.0.0.1:" + port);
  // 503 is probed again; 204 passes. The service prints a request before it answers, and
  // its lines reach the collector through a pipe, so the second may still be on its way.
  EXPECT_TRUE(testing::WaitUntil([&] { return out->With("GET ").size() >= 2; }, 60s));
  EXPECT_THAT(out->With("GET "), ElementsAre("/health", "/health"));
  auto env = out->With("env ");
  EXPECT_THAT(env, Contains("SVC_PORT=" + port + ":" + port));
  EXPECT_THAT(env, Contains("X{port}=kept"));
  EXPECT_FALSE(svc->Err());
  EXPECT_FALSE(svc->Done().IsSet());
  const pid_t pid = std::stoi(out->With("pid ")[0]);

  svc->Close();
  svc->Close();
  EXPECT_TRUE(svc->Done().IsSet());
  EXPECT_TRUE(base::Is(svc->Err(), ErrServiceClosed));
  EXPECT_EQ(svc->Err().Text(), "exec: service closed");
  EXPECT_TRUE(GoneWithin(pid));
  EXPECT_EQ(svc->Restarts(), 0);
}

TEST_F(ServiceTest, RestartsWithGrowingDelaysUntilTheLimit) {
  struct Case {
    int max_restarts;
    std::string code;
    std::vector<std::chrono::nanoseconds> backoffs;
    std::string err;
  } cases[] = {
      {3, "1", {500ms, 1s, 2s}, "exec: service stopped after 3 restarts: exec: exit status 1"},
      {0, "0", {}, "exec: service stopped after 0 restarts: exited"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.err);
    out = std::make_unique<Collector>();
    {
      std::lock_guard lock(clock.mu);
      clock.waits.clear();
    }
    ServiceSpec s = Spec({"--port={port}", "--die-after=0", "--code=" + c.code});
    s.MaxRestarts = c.max_restarts;
    auto svc = StartDriven(s);
    ASSERT_TRUE(svc);
    Drive([&] { return svc->Done().IsSet(); });
    std::vector<std::chrono::nanoseconds> backoffs;
    for (auto w : clock.Waits())
      if (w != kProbeInterval && w != kDefaultStartTimeout) backoffs.push_back(w);
    EXPECT_EQ(backoffs, c.backoffs);
    EXPECT_EQ(svc->Restarts(), c.max_restarts);
    EXPECT_EQ(svc->Err().Text(), c.err);
    EXPECT_EQ(m->Running(), 0);
    // The port stays the same across restarts.
    auto ports = out->With("port ");
    EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()).size(), 1u);
  }
}

TEST_F(ServiceTest, ALongRunStartsTheRestartCountAgain) {
  // The idle ticker (an hour away) tells when the supervisor watches a new process.
  constexpr auto kIdle = 1h;
  constexpr auto kTick = std::chrono::nanoseconds(kIdle) / 4;
  ServiceSpec s = Spec({"--port={port}"});
  s.MaxRestarts = 3;
  s.IdleTimeout = kIdle;
  auto svc = StartDriven(s, {kTick});
  ASSERT_TRUE(svc);
  ASSERT_TRUE(testing::WaitUntil([&] { return Waits(kTick).size() == 1; }, 60s));

  Get(svc->Port(), "/exit");  // a short run: the first restart comes after Backoff
  Drive([&] { return Waits(kTick).size() == 2; }, {kTick});
  clock.fake.Advance(kDefaultRestartWindow + 1min);
  Get(svc->Port(), "/exit");  // past the window: Backoff again, not twice as long
  Drive([&] { return Waits(kTick).size() == 3; }, {kTick});

  std::vector<std::chrono::nanoseconds> backoffs;
  for (auto w : clock.Waits())
    if (w != kProbeInterval && w != kDefaultStartTimeout && w != kTick) backoffs.push_back(w);
  EXPECT_THAT(backoffs, ElementsAre(500ms, 500ms));
  EXPECT_EQ(svc->Restarts(), 2);
  EXPECT_FALSE(svc->Done().IsSet());
  svc->Close();
  EXPECT_TRUE(base::Is(svc->Err(), ErrServiceClosed));
}

class IdleTest : public ServiceTest {
 protected:
  static constexpr auto kIdle = 5min;
  static constexpr auto kTick = std::chrono::nanoseconds(kIdle) / 4;  // 75 s

  void SetUp() override {
    start = clock.Now();  // the start counts as a use
    ServiceSpec s = Spec({"--port={port}"});
    s.IdleTimeout = kIdle;
    svc = StartDriven(s, {kTick});
    ASSERT_TRUE(svc);
    // The supervisor watches the process once its first idle tick is armed.
    ASSERT_TRUE(testing::WaitUntil([&] { return clock.fake.Waiters() == 1; }, 60s));
    next_tick = clock.Now() + kTick;
  }

  // Moves the clock to t; when that is the time of an idle tick, waits until the
  // supervisor has handled it (it arms the next one, or the service ends).
  void MoveTo(std::chrono::system_clock::time_point t) {
    clock.fake.Advance(t - clock.Now());
    if (t != next_tick) return;
    next_tick += kTick;
    ASSERT_TRUE(testing::WaitUntil([&] { return clock.fake.Waiters() == 1 || svc->Done().IsSet(); }, 60s));
  }

  std::chrono::system_clock::time_point start, next_tick;
  std::unique_ptr<Service> svc;
};

TEST_F(IdleTest, StopsWithinATickOfTheIdleTime) {
  while (!svc->Done().IsSet()) {
    ASSERT_LE(clock.Now() - start, kIdle) << "still running more than the idle time after the last use";
    MoveTo(next_tick);
  }
  EXPECT_GT(clock.Now() - start, kIdle);
  EXPECT_LE(clock.Now() - start, kIdle + kTick);
  EXPECT_TRUE(base::Is(svc->Err(), ErrServiceIdle));
  EXPECT_EQ(svc->Err().Text(), "exec: service stopped when idle");
  EXPECT_EQ(m->Running(), 0);
}

TEST_F(IdleTest, UseKeepsItRunning) {
  auto next_touch = start + 4min;
  while (clock.Now() - start < 20min) {
    MoveTo(std::min(next_tick, next_touch));
    ASSERT_FALSE(svc->Done().IsSet()) << svc->Err().Text();
    if (clock.Now() == next_touch) {
      svc->Touch();
      next_touch += 4min;
    }
  }
  svc->Close();
  EXPECT_TRUE(base::Is(svc->Err(), ErrServiceClosed));
}

TEST_F(ServiceTest, TheCallersEndStopsAStartBeingProbed) {
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  Starting start(*m, ctx, Spec({"--port={port}", "--never-listen"}));
  ASSERT_TRUE(testing::WaitUntil([&] { return !Waits(kProbeInterval).empty() && !out->With("pid ").empty(); }, 60s));
  const base::Error why = base::New("plugin closed");
  cancel(why);
  auto& r = start.Result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), why)) << r.error().Text();
  EXPECT_TRUE(GoneWithin(std::stoi(out->With("pid ")[0])));
  EXPECT_EQ(m->Running(), 0);
  EXPECT_EQ(out->With("port ").size(), 1u);
}

}  // namespace
}  // namespace wendloft::exec
