/*
 * Checks the plugin tools at three depths: the name and description builders alone, sync() called
 * by hand, and the background worker driven by a fake clock. PluginNode plays the node; a test
 * edits its methods, plugins or settings, lets a resync happen, and then looks at the server's
 * tool list or at the notices a connection received. The nine fixed tools precede the plugin
 * tools, which is why index 9 and totals such as 10 or 11 recur. Worker tests call close before
 * they read the final counts, because close waits for the worker.
 */
#include "mcp/plugin_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "api/endpoint.h"
#include "api/fake_client.h"
#include "api/http.h"
#include "api/server.h"
#include "base/format.h"
#include "mcp/conn_test.h"
#include "client/remote/remote.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::mcp {
namespace {

using namespace std::chrono_literals;
using testconn::Conn;

// The prefix takes 14 of the 64 characters, so 50 are left for the ID. 46 letters plus "/xyz" just
// fit; 56 letters plus "/xyz" make 60, so 43 letters stay and "_" with six digest characters fills
// the rest: 14 + 43 + 7 = 64.
TEST(ToolName, FromMethodIDs) {
  struct Case {
    const char* what;
    std::string id;
    std::string want;
  };
  // Replacement counts characters, not bytes: the Chinese ID has six characters, a dot and a
  // slash, which gives eight underscores after the prefix, where its UTF-8 bytes would give
  // twenty.
  const Case cases[] = {
      {"plain", "official.yt-dlp/video", "download_with_official_yt_dlp_video"},
      {"50 characters keep their full name", std::string(46, 'a') + "/xyz",
       "download_with_" + std::string(46, 'a') + "_xyz"},
      {"60 characters are cut with the digest", std::string(56, 'b') + "/xyz",
       "download_with_" + std::string(43, 'b') + "_5f2e06"},
      {"one _ per Chinese character", "视频.插件/下载", "download_with_________"},
      {"an invalid byte is one character", "acme\xffx/get", "download_with_acme_x_get"},
  };
  for (const Case& k : cases) {
    // A new set for each case, so that no name clashes with one from an earlier case.
    std::set<std::string> taken;
    std::string got = toolName(k.id, taken);
    EXPECT_EQ(got, k.want) << k.what;
    EXPECT_LE(got.size(), kMaxToolName) << k.what;
    EXPECT_TRUE(taken.contains(got)) << k.what;
  }
  // toolName takes a non-const reference, which a plain temporary cannot bind to; the dereferenced
  // unique_ptr supplies one that lives until the end of the statement.
  EXPECT_EQ(toolName(std::string(56, 'b') + "/xyz", *std::make_unique<std::set<std::string>>()).size(), 64u);

  // Two IDs apart only in punctuation: the second in the pass gets the suffix.
  std::set<std::string> taken;
  // Both IDs turn into acme_x_get. The order of the calls decides which one keeps the plain name,
  // since only the second finds it in taken.
  EXPECT_EQ(toolName("acme-x/get", taken), "download_with_acme_x_get");
  EXPECT_EQ(toolName("acme.x/get", taken), "download_with_acme_x_get_486185");
  // A clash on a name that was already cut keeps it at 64 characters.
  std::set<std::string> long_taken;
  std::string first = toolName(std::string(56, 'b') + "/xyz", long_taken);
  // "/" and "." both become "_", so the two IDs have the same 60 characters after replacement, and
  // only the suffix can tell the names apart.
  std::string second = toolName(std::string(56, 'b') + ".xyz", long_taken);
  EXPECT_EQ(second.size(), 64u);
  EXPECT_NE(first, second);
}

// Each case sets only the fields it is about, so the expected text also shows that an empty
// provider, description, tag list or badge leaves no trace in the sentence.
TEST(DescribeMethod, Parts) {
  struct Case {
    const char* what;
    std::string plugin;
    model::Handler h;
    std::string want;
  };
  // Follows the quoted handler ID in each expected text, whichever optional parts came before it.
  const std::string tail = "; the task waits for the user's confirmation in Wendloft unless they trust AI tools.";
  const Case cases[] = {
      {"name and provider", "", {.ID = "acme.v/get", .Name = "Get", .Provider = "Acme"},
       "Download a link with \"Get\" from the plugin \"Acme\". Equivalent to wend_download with handler "
       "\"acme.v/get\"" + tail},
      {"the ID when there is no name", "", {.ID = "acme.v/get"},
       "Download a link with \"acme.v/get\". Equivalent to wend_download with handler \"acme.v/get\"" + tail},
      {"a description ending in 。 gets no dot", "  下载视频。 ", {.ID = "a/b", .Name = "B"},
       "Download a link with \"B\". 下载视频。 Equivalent to wend_download with handler \"a/b\"" + tail},
      {"a dot and spaces get no second dot", "Videos of x.  \n", {.ID = "a/b", .Name = "B"},
       "Download a link with \"B\". Videos of x. Equivalent to wend_download with handler \"a/b\"" + tail},
      {"a dot is added", "Videos of x", {.ID = "a/b", .Name = "B"},
       "Download a link with \"B\". Videos of x. Equivalent to wend_download with handler \"a/b\"" + tail},
      {"tags and badge", "", {.ID = "a/b", .Name = "B", .Badge = "official", .Tags = {"video", "playlist"}},
       "Download a link with \"B\". Capabilities: video, playlist. Source: official. Equivalent to wend_download "
       "with handler \"a/b\"" + tail},
      {"choices", "", {.ID = "a/b", .Name = "B", .Choose = true},
       "Download a link with \"B\". It asks for choices before it downloads (quality, subtitles\xE2\x80\xA6): call "
       "wend_resolve with handler \"a/b\" to see them, and pass what you choose as options. Equivalent to "
       "wend_download with handler \"a/b\"" + tail},
      {"quotes are escaped", "", {.ID = "a/b", .Name = "say \"hi\""},
       "Download a link with \"say \\\"hi\\\"\". Equivalent to wend_download with handler \"a/b\"" + tail},
  };
  for (const Case& k : cases) EXPECT_EQ(describeMethod(k.plugin, k.h), k.want) << k.what;
}

// A node whose methods, plugins and settings the test sets, with its change events
// under the test's hand; every settings read is counted (one per resync).
class PluginNode : public api::FakeClient {
 public:
  // Returns a copy made under the lock, so a resync on another thread can go on reading while the
  // test adds methods.
  std::vector<model::HandlerInfo> Handlers() override {
    std::lock_guard lock(mu);
    return handlers;
  }
  std::vector<model::Extension> Extensions() override {
    std::lock_guard lock(mu);
    return extensions;
  }
  config::Settings Settings() override {
    // Counted before the lock is taken; reads is atomic, so tests can load it without holding mu.
    ++reads;
    std::lock_guard lock(mu);
    return settings;
  }
  // Holds a single listener: a second Subscribe would replace the first. The returned cancel takes
  // mu itself, so it must not be called with mu held.
  client::Cancel Subscribe(std::function<void()> fn) override {
    std::lock_guard lock(mu);
    listener = std::move(fn);
    return [this] {
      std::lock_guard lock(mu);
      listener = nullptr;
      unsubscribed = true;
    };
  }
  // Copies the listener under the lock and calls it after the lock is released. mu is not
  // recursive, so a listener that read the node or cancelled its subscription would otherwise
  // deadlock.
  void Changed() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      fn = listener;
    }
    if (fn) fn();
  }
  // Adds a method without firing the listener; a test that wants an event calls Changed itself.
  // The owner is the part before the slash, "acme.v" for "acme.v/get", and matches the ID of the
  // extension whose description the tool shows.
  void Method(std::string id, bool enabled = true, bool choose = false) {
    std::lock_guard lock(mu);
    model::HandlerInfo h;
    h.Handler.ID = id;
    h.Handler.Name = "Method " + id;
    h.Handler.Choose = choose;
    h.Owner = id.substr(0, id.find('/'));
    h.Enabled = enabled;
    handlers.push_back(std::move(h));
  }

  std::mutex mu;
  std::vector<model::HandlerInfo> handlers;
  std::vector<model::Extension> extensions;
  config::Settings settings;
  std::function<void()> listener;
  bool unsubscribed = false;
  std::atomic<int> reads{0};
};

std::vector<std::string> Names(const Server& s) {
  std::vector<std::string> out;
  for (const auto& t : s.Tools()) out.push_back(t.Name);
  return out;
}

// Adds each comparison as 0 or 1. Tests wait for the answer to a later request before they count,
// so that the notices sent by sync have been read by then.
std::size_t ListChanges(const Conn& c) {
  std::size_t n = 0;
  for (const auto& m : c.Notes) n += m["method"] == "notifications/tools/list_changed";
  return n;
}

// Builds the server with newServer rather than ServeWithClose, so there is no worker and no
// subscription: tools change only when a test calls sync().
class Resync : public ::testing::Test {
 protected:
  Resync() {
    auto [s, t] = newServer(node, clock, nullptr, "dev");
    server = std::move(s);
    state = std::make_unique<pluginTools>(*server, t);
  }
  testing::FakeClock clock;
  PluginNode node;
  std::unique_ptr<Server> server;
  // Keeps a reference to *server, so it is declared after server and destroyed before it.
  std::unique_ptr<pluginTools> state;
};

TEST_F(Resync, TheFirstFiftyEnabledPluginMethodsByID) {
  node.Method("builtin/direct");
  node.Method("zz.off/m", false);
  // Adds 51 methods from m50 down to m00, so that neither insertion order nor luck can yield the
  // expected list. Two digits make text order equal number order; m50 is the one over the limit.
  for (int i = 50; i >= 0; --i) node.Method(base::Sprintf("p.x/m%02d", i));
  state->sync();
  auto names = Names(*server);
  ASSERT_EQ(names.size(), 9u + kMaxPluginTools);
  // builtin/direct sorts before p.x, so it would stand here and push m49 out if built-in methods
  // counted.
  EXPECT_EQ(names[9], "download_with_p_x_m00");
  EXPECT_EQ(names.back(), "download_with_p_x_m49");
  EXPECT_EQ(std::ranges::count(names, "download_with_p_x_m50"), 0);
  EXPECT_EQ(std::ranges::count(names, "download_with_zz_off_m"), 0);
  EXPECT_EQ(state->have().size(), kMaxPluginTools);
}

TEST_F(Resync, ChangesAreAnnouncedAndASameSetIsNot) {
  node.Method("acme.v/get");
  node.Method("acme.v/pick", true, true);
  node.extensions = {{.ID = "acme.v", .Description = "Videos of acme"}};
  Conn c(*server);
  c.Initialize();
  state->sync();
  c.Request(1, "tools/list");
  base::Json tools = c.Answer(1)["result"]["tools"];
  ASSERT_EQ(tools.size(), 11u);
  EXPECT_EQ(tools[9]["name"], "download_with_acme_v_get");
  // Compares the whole object, so an additional hint would fail too.
  EXPECT_EQ(tools[9]["annotations"], base::Json({{"openWorldHint", true}}));
  EXPECT_NE(tools[9]["description"].get<std::string>().find(" Videos of acme. "), std::string::npos);
  EXPECT_EQ(tools[9]["inputSchema"]["required"], base::Json({"url"}));
  // Only the method with Choose set takes options; acme.v/get does not.
  EXPECT_FALSE(tools[9]["inputSchema"]["properties"].contains("options"));
  EXPECT_TRUE(tools[10]["inputSchema"]["properties"].contains("options"));
  // Two tools were added, and each addition is announced by itself.
  EXPECT_EQ(ListChanges(c), 2u);

  // The same methods again: nothing changes, nothing is announced.
  c.Notes.clear();
  state->sync();
  // The ping is a marker: sync() has returned before it is sent, so a notice from sync would have
  // arrived ahead of the answer.
  c.Request(2, "ping");
  c.Answer(2);
  EXPECT_EQ(ListChanges(c), 0u);

  // Only the plugin's description changed: its tools are replaced and announced.
  {
    std::lock_guard lock(node.mu);
    node.extensions[0].Description = "Clips of acme";
  }
  state->sync();
  c.Request(3, "tools/list");
  tools = c.Answer(3)["result"]["tools"];
  ASSERT_EQ(tools.size(), 11u);
  EXPECT_NE(tools[9]["description"].get<std::string>().find(" Clips of acme. "), std::string::npos);
  EXPECT_GE(ListChanges(c), 1u);

  // Plugin tools switched off: only the fixed tools, with one notice.
  c.Notes.clear();
  {
    std::lock_guard lock(node.mu);
    node.settings.NoPluginTools = true;
  }
  state->sync();
  c.Request(4, "tools/list");
  EXPECT_EQ(c.Answer(4)["result"]["tools"].size(), 9u);
  // Both plugin tools go in one removal, hence one notice, unlike the two for adding them.
  EXPECT_EQ(ListChanges(c), 1u);
  EXPECT_TRUE(state->have().empty());
}

TEST_F(Resync, APluginToolDownloadsWithItsMethod) {
  node.Method("acme.v/pick", true, true);
  state->sync();
  Conn c(*server);
  auto [out, isErr] = c.CallText(1, "download_with_acme_v_pick",
                                 {{"url", "https://site.test/v/1"}, {"save_dir", "/dl/x"}, {"options", {{"q", "hd"}}}});
  ASSERT_FALSE(isErr) << out.dump();
  auto calls = node.calls();
  ASSERT_EQ(calls.submits.size(), 1u);
  EXPECT_EQ(calls.submits[0].Input, "https://site.test/v/1");
  // The handler comes from the tool that was called, not from an argument.
  EXPECT_EQ(calls.submits[0].Handler, "acme.v/pick");
  EXPECT_EQ(calls.submits[0].SaveDir, "/dl/x");
  // A single string for an option reaches the node as a list with one value.
  EXPECT_EQ(calls.submits[0].Options, (model::Selection{{"q", {"hd"}}}));
  // Arguments outside its record are refused by name.
  base::Json bad = c.Call(2, "download_with_acme_v_pick", {{"url", "x"}, {"quality", 1080}});
  EXPECT_NE(bad["error"]["message"].get<std::string>().find("\"quality\""), std::string::npos) << bad.dump();
}

// Over the remote client: a node that went away takes the plugin tools with it, and
// they come back once it answers again.
TEST(ResyncRemote, ANodeGoneAndBack) {
  testing::TempDir dir;
  testing::FakeClock clock;
  PluginNode node;
  node.Method("acme.v/get");
  auto api = api::Server::New(node, api::Options{.Token = "t"});
  // Opens a listener on a new port and publishes it in the endpoint file. It uses EXPECT because
  // ASSERT returns nothing and cannot stand in a lambda with a return value; callers assert on the
  // pointer. WriteEndpoint returns an error, so false means success.
  auto listen = [&]() -> std::unique_ptr<api::Listener> {
    auto l = api::Listener::Listen([&](const api::Request& r) { return api->ServeHTTP(r); });
    EXPECT_TRUE(l);
    if (!l) return nullptr;
    EXPECT_FALSE(api::WriteEndpoint(dir.Path().string(), "http://127.0.0.1:" + std::to_string((*l)->Port()), "t", ::getpid(),
                                    "1", "", ""));
    return std::move(*l);
  };
  auto listener = listen();
  ASSERT_TRUE(listener);
  auto remote = remote::Client::Dial(dir.Path().string(), "mcp");
  auto [server, t] = newServer(*remote, clock, nullptr, "dev");
  pluginTools state(*server, t);
  state.sync();
  EXPECT_EQ(server->Tools().size(), 10u);
  // Only the listener goes; the endpoint file stays and still names the closed port.
  listener.reset();
  state.sync();
  EXPECT_EQ(server->Tools().size(), 9u);
  EXPECT_TRUE(state.have().empty());
  listener = listen();  // on another port, found through the rewritten endpoint file
  ASSERT_TRUE(listener);
  // The same remote client is used throughout, so coming back needs neither a new Dial nor a new
  // server.
  state.sync();
  auto names = Names(*server);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.back(), "download_with_acme_v_get");
}

// The worker on the fake clock: every step waits, in real time and bounded, for the
// worker to be asleep on the clock before time is moved.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    node.Method("acme.v/get");
    std::tie(server, close) = ServeWithClose(node, "dev", clock);
    ASSERT_EQ(node.reads.load(), 1);  // the first resync comes before the server is returned
    ASSERT_EQ(server->Tools().size(), 10u);
  }
  // Closes only when the test has not, since close may be called once; tests clear it after their
  // own call. This also ends the worker when an assertion leaves a test early.
  void TearDown() override {
    if (close) close();
  }
  // Waits until the worker sleeps on the clock beside the ticker, then moves time on.
  void Step(std::chrono::nanoseconds d) {
    // The two sleepers are the ticker and the worker in its quiet time or pause. Moving the clock
    // earlier would let the worker start its sleep from the later time and miss the step.
    ASSERT_TRUE(clock.BlockUntilWaiters(2, 60s));
    clock.Advance(d);
  }

  testing::FakeClock clock;
  PluginNode node;
  std::unique_ptr<Server> server;
  std::function<void()> close;
};

TEST_F(Worker, ABurstOfEventsCostsAtMostOneMoreResync) {
  for (int i = 0; i < 5; ++i) node.Changed();
  Step(kResyncQuiet);  // the quiet time after the first kick
  // Events during the quiet time, the resync and the pause leave one kick.
  for (int i = 0; i < 5; ++i) node.Changed();
  Step(kResyncPause);
  Step(kResyncQuiet);
  Step(kResyncPause);
  close();
  close = nullptr;
  EXPECT_EQ(node.reads.load(), 3);
  EXPECT_TRUE(node.unsubscribed);
}

TEST_F(Worker, TheTickerResyncsEveryThirtySeconds) {
  // Only the ticker sleeps now, as no event came; waiting for it makes sure its 30 seconds count
  // from before the clock is moved.
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 60s));
  // No Changed() here, so only the tick can lead the worker to the new method.
  node.Method("acme.v/more");
  clock.Advance(kResyncTick);
  Step(kResyncPause);
  close();
  close = nullptr;
  EXPECT_EQ(node.reads.load(), 2);
  EXPECT_EQ(server->Tools().size(), 11u);
}

// The clock is never moved, so close has to wake the sleeping worker itself; the pending event is
// dropped without a resync, and the count stays at the one read from SetUp.
TEST_F(Worker, CloseEndsTheQuietTime) {
  node.Changed();
  ASSERT_TRUE(clock.BlockUntilWaiters(2, 60s));  // asleep in the quiet time
  close();
  close = nullptr;
  EXPECT_EQ(node.reads.load(), 1);
  EXPECT_TRUE(node.unsubscribed);
}

}  // namespace
}  // namespace wendloft::mcp
