// wend as the browsers' native-messaging host: the program run as a child with pipes,
// against a node served by the test on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "api/endpoint.h"
#include "api/fake_client.h"
#include "api/http.h"
#include "api/server.h"
#include "cli/host_child_test.h"
#include "nativehost/nativehost.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace wendloft::cli {
namespace {

using hosttest::frame;
using hosttest::HostChild;

// A browser of the Chrome family starts a native host with the calling extension's origin as its
// first argument. The cases below pass it alone: it makes the program act as the host without any
// command name.
const std::string kChrome = "chrome-extension://abc/";

// Each case starts a fresh child, sends raw bytes, closes its input and compares the whole output,
// the exit code and the error text. No node runs here, so the requests use the unknown type "x",
// which is answered without one.
TEST(NativeHost, FramesOfTheProgram) {
  testing::TempDir dir;
  // The envelope with an empty url is 32 bytes, so kMaxMessage - 32 letters of padding bring the
  // message to exactly the limit, the largest size still answered.
  const std::string big_pad(nativehost::kMaxMessage - std::string(R"({"id":"big","type":"x","url":""})").size(), 'a');
  const std::string big = R"({"id":"big","type":"x","url":")" + big_pad + R"("})";
  ASSERT_EQ(big.size(), nativehost::kMaxMessage);
  const std::string bad = R"({"id":"7","ok":false,"error":{"code":"api.bad_request"}})";
  // The answer repeats the request's id, so a body from which no id can be read gets an answer
  // without one.
  const std::string bad_no_id = R"({"ok":false,"error":{"code":"api.bad_request"}})";
  // Four length bytes in the machine's own order and no body at all: the refusal must come from
  // the length alone, before any of the body is read.
  std::string too_long(4, '\0');
  const std::uint32_t over = nativehost::kMaxMessage + 1;
  std::memcpy(too_long.data(), &over, 4);

  // The end of input is judged by where it falls. After two of the four length bytes the host
  // still exits with 0, while ten bytes of a frame, which is the length and six bytes of the body,
  // end in exit code 1 and an error line.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string output;  // every answer frame
    int code;
    std::string errors;
  } cases[] = {
      {"another type", {kChrome}, frame(R"({"type":"x","id":"7"})"), frame(bad), 0, ""},
      {"not JSON", {kChrome}, frame("hello?"), frame(bad_no_id), 0, ""},
      {"length 0", {kChrome}, frame(""), frame(bad_no_id), 0, ""},
      {"exactly 1 MiB", {kChrome}, frame(big),
       frame(R"({"id":"big","ok":false,"error":{"code":"api.bad_request"}})"), 0, ""},
      {"one byte above 1 MiB", {kChrome}, too_long, "", 1, "wend: nativehost: a message too large\n"},
      {"closed inside the length", {kChrome}, frame(R"({"type":"x","id":"7"})") + std::string("\x10\x00", 2),
       frame(bad), 0, ""},
      {"closed inside the body", {kChrome}, frame(R"({"type":"x","id":"7"})").substr(0, 10), "", 1,
       "wend: unexpected EOF\n"},
      {"a Firefox start", {"/home/u/.mozilla/native-messaging-hosts/com.wendloft.host.JSON",
                           std::string(nativehost::kFirefoxAddonID)},
       frame(R"({"type":"x","id":"7"})"), frame(bad), 0, ""},
      {"asked by name", {"native-host"}, frame(R"({"type":"x","id":"7"})"), frame(bad), 0, ""},
      {"options after the origin are not read", {kChrome, "--json=nope"}, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    HostChild host(dir.Path().string(), c.args, dir.Join("errors.txt"));
    host.Send(c.input);
    // The host serves until its input ends, so the input is closed before the rest of the output
    // and the exit code are awaited.
    host.CloseInput();
    EXPECT_EQ(host.Rest(), c.output) << c.name;
    EXPECT_EQ(host.Exit(), c.code) << c.name;
    EXPECT_EQ(host.Errors(), c.errors) << c.name;
  }
}

// A node whose candidates for one link put a generic method first and the video method second.
class VideoNode : public api::FakeClient {
 public:
  // The host's own list names official.yt-dlp/video before builtin/yt-dlp, and this answer has
  // them the other way round. The handler that is submitted therefore shows which of the two
  // orders decides.
  std::vector<model::Handler> Candidates(std::string_view input) override {
    if (input == "https://video.example/watch") {
      return {model::Handler{.ID = "builtin/direct"}, model::Handler{.ID = "builtin/yt-dlp"},
              model::Handler{.ID = "official.yt-dlp/video"}};
    }
    return FakeClient::Candidates(input);
  }
};

// The node's local API on loopback, with its endpoint file in a temporary folder.
class NodeServer {
 public:
  // The order matters: the listener's callback uses server_, and the endpoint file needs the port,
  // which is known only once the listener is up. The callback holds this, so the object must stay
  // where it was built.
  NodeServer(client::Client& c, const std::string& dir, const std::string& token) : dir_(dir) {
    api::Options o{.Token = token};
    o.Info.AppVersion = "1.1.1";
    server_ = api::Server::New(c, std::move(o));
    auto l = api::Listener::Listen([this](const api::Request& r) { return server_->ServeHTTP(r); },
                                   api::ListenOptions{.body_limit = api::BodyLimit});
    EXPECT_TRUE(l.has_value()) << l.error().Text();
    listener_ = std::move(*l);
    url = "http://127.0.0.1:" + std::to_string(listener_->Port());
    // The call gives back an error value, so false means the file was written. This file is how
    // the child finds the node's address and token.
    EXPECT_FALSE(api::WriteEndpoint(dir, url, token, ::getpid(), "1.1.1", "", ""));
  }
  // The endpoint file goes first, so that no request is led to a listener that is closing.
  ~NodeServer() {
    api::RemoveEndpoint(dir_);
    listener_->Close();
  }
  std::string url;

 private:
  std::string dir_;
  // Declared before the listener and so destroyed after it, because the listener's callback calls
  // into the server.
  std::unique_ptr<api::Server> server_;
  std::unique_ptr<api::Listener> listener_;
};

// One child serves all the requests while the node behind it is replaced. What the node received
// is checked at the end, once the child has exited.
TEST(NativeHost, RequestsReachTheNode) {
  testing::TempDir dir;
  const std::string data = dir.Path().string();
  VideoNode node;
  // The host starts first so that it holds none of the test's own descriptors.
  HostChild host(data, {kChrome}, dir.Join("errors.txt"));
  auto server = std::make_unique<NodeServer>(node, data, "token-one");

  EXPECT_EQ(host.Ask({{"id", "1"}, {"type", "hello"}}),
            nlohmann::json::parse(R"({"id":"1","ok":true,"version":"1.1.1","node":"test-node"})"));
  EXPECT_EQ(host.Ask({{"id", "2"}, {"type", "connect"}}),
            (nlohmann::json{{"id", "2"}, {"ok", true}, {"url", server->url}, {"token", "token-one"}}));

  // The node comes back on another port with another token: connect reads the file afresh,
  // and the host's own requests follow it.
  server.reset();
  // The old server had to be destroyed before this line. With a plain assignment the new one would
  // write its endpoint file first, and the old one's destructor would then remove it.
  server = std::make_unique<NodeServer>(node, data, "token-two");
  EXPECT_EQ(host.Ask({{"type", "connect"}}),
            (nlohmann::json{{"ok", true}, {"url", server->url}, {"token", "token-two"}}));
  EXPECT_EQ(host.Ask({{"type", "hello"}}).value("ok", false), true);

  // The extra braces around the cookie make an array holding one object, the form in which the
  // host takes cookies.
  auto added = host.Ask({{"id", "a"},
                         {"type", "add"},
                         {"url", "https://example.com/a.zip"},
                         {"referrer", "https://example.com/page"},
                         {"user_agent", "UA/1"},
                         {"cookies", {{{"name", "s"}, {"value", "v"}, {"domain", "example.com"}}}}});
  EXPECT_EQ(added, nlohmann::json::parse(R"({"id":"a","ok":true,"task":{"id":"t1","name":""}})"));
  EXPECT_EQ(host.Ask({{"type", "add"}, {"url", "https://video.example/watch"}, {"video", true}}).value("ok", false),
            true);
  EXPECT_EQ(host.Ask({{"type", "add"}, {"url", "https://video.example/watch"}}).value("ok", false), true);
  // A node error comes back unchanged.
  EXPECT_EQ(host.Ask({{"id", "e"}, {"type", "add"}}),
            nlohmann::json::parse(R"({"id":"e","ok":false,"error":{"code":"input.empty"}})"));

  // A request that failed was answered in its frame, so it changes neither the exit code nor the
  // error output.
  host.CloseInput();
  EXPECT_EQ(host.Exit(), 0);
  EXPECT_EQ(host.Errors(), "");

  auto subs = node.calls().submits;
  // The add without a link counts too: it reached the node, which recorded it and then refused it.
  ASSERT_EQ(subs.size(), 4u);
  EXPECT_EQ(subs[0].Input, "https://example.com/a.zip");
  EXPECT_EQ(subs[0].Origin, "browser-ext");
  EXPECT_EQ(subs[0].Header,
            (std::map<std::string, std::string>{{"Referer", "https://example.com/page"}, {"User-Agent", "UA/1"}}));
  ASSERT_EQ(subs[0].Cookies.size(), 1u);
  EXPECT_EQ(subs[0].Cookies[0], (model::Cookie{.Name = "s", .Value = "v", .Domain = "example.com"}));
  EXPECT_EQ(subs[0].Handler, "");
  // The video method second among the candidates is chosen over the generic first one.
  EXPECT_EQ(subs[1].Handler, "builtin/yt-dlp");
  EXPECT_EQ(subs[1].Origin, "browser-ext");
  // This request had no referrer or user agent, and the host leaves such headers out instead of
  // sending them empty.
  EXPECT_TRUE(subs[1].Header.empty());
  // Without "video" the node chooses.
  EXPECT_EQ(subs[2].Handler, "");
}

// The host connects anew for each request, so one started before any node must answer with an
// error, stay alive and find the node that comes up later.
TEST(NativeHost, NoNodeThenANode) {
  testing::TempDir dir;
  const std::string data = dir.Path().string();
  HostChild host(data, {kChrome}, dir.Join("errors.txt"));
  const auto unreachable = nlohmann::json::parse(R"({"ok":false,"error":{"code":"node.unreachable"}})");
  EXPECT_EQ(host.Ask({{"type", "hello"}}), unreachable);
  EXPECT_EQ(host.Ask({{"type", "connect"}}), unreachable);
  EXPECT_EQ(host.Ask({{"type", "add"}, {"url", "https://example.com/a.zip"}}), unreachable);

  api::FakeClient node;
  NodeServer server(node, data, "late-token");
  EXPECT_EQ(host.Ask({{"type", "hello"}}),
            nlohmann::json::parse(R"({"ok":true,"version":"1.1.1","node":"test-node"})"));
  EXPECT_EQ(host.Ask({{"type", "add"}, {"url", "https://example.com/a.zip"}}).value("ok", false), true);
  host.CloseInput();
  EXPECT_EQ(host.Exit(), 0);
  // Only the second add arrives: the one answered as unreachable is not kept and sent later.
  ASSERT_EQ(node.calls().submits.size(), 1u);
  EXPECT_EQ(node.calls().submits[0].Origin, "browser-ext");
}

}  // namespace
}  // namespace wendloft::cli
