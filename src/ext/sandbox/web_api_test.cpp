// The web classes of a runtime and its fetch, against a loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ext/sandbox/errors.h"
#include "ext/sandbox/sandbox.h"
#include "testing/http_server.h"

namespace wendloft::sandbox {
namespace {

using namespace std::chrono_literals;
using base::Json;

// A compile error is recorded as a test failure and gives null, which run turns into an error of
// its own.
std::shared_ptr<Module> compile(const std::string& text) {
  auto m = CompileWith("main.js", text, false, {});
  EXPECT_TRUE(m.has_value()) << m.error().Text();
  return m ? *m : nullptr;
}

// With nullopt the sandbox has no fetch at all; otherwise f must carry both a client and a hook.
std::shared_ptr<Sandbox> sandboxWith(std::optional<Fetch> f) {
  Options o;
  o.Global = "__wendloft";
  o.Fetch = std::move(f);
  auto s = Sandbox::New(std::move(o));
  EXPECT_TRUE(s.has_value());
  return *s;
}

// Runs `run(arg)` of the module text and gives its result.
base::Result<Json> run(Sandbox& sb, const std::string& text, const Json& arg = Json(), Limits lim = {}) {
  auto m = compile(text);
  // compile has already reported the details, so a short error is enough to stop the caller.
  if (!m) return base::Fail(base::New("no module"));
  Json out;
  if (base::Error err = sb.Call(base::Context(), m, "run", &arg, &out, lim)) return base::Fail(err);
  return out;
}

TEST(WebClasses, Table) {
  auto sb = sandboxWith(std::nullopt);
  struct Case {
    std::string expr;
    Json want;
  };
  // Each expression becomes the body of a module's run function, and its result is compared as
  // JSON. The first row shows that a sandbox without Fetch exposes neither fetch nor __webNatives.
  // In the decoder row the bytes EF BB BF are a byte order mark and vanish, while the invalid FF
  // becomes U+FFFD. In the btoa row the bytes 68 69 FF encode to "aGn/", and atob ignores the
  // spaces around it.
  const Case cases[] = {
      {"typeof __webNatives + typeof fetch", "undefinedundefined"},
      {"new URL('HTTP://Ex.AMPLE:80/a/../b?x=1#f').href", "http://ex.ample/b?x=1#f"},
      {"(u => [u.protocol, u.host, u.hostname, u.port, u.pathname, u.search, u.hash, u.origin])"
       "(new URL('https://u:p@h.example:8443/p%20q?a=b#h'))",
       Json::array({"https:", "h.example:8443", "h.example", "8443", "/p%20q", "?a=b", "#h", "https://h.example:8443"})},
      {"new URL('../c?d', 'http://h/a/b/').href", "http://h/a/c?d"},
      {"(() => { try { new URL('/relative'); } catch (e) { return e instanceof TypeError; } })()", true},
      {"URL.canParse('http:') + ',' + URL.canParse('mailto:x@y')", "false,true"},
      {"(u => { u.searchParams.append('q', 'a b&c'); u.hash = 'z'; return u.href; })(new URL('http://h/p?x=1'))",
       "http://h/p?x=1&q=a+b%26c#z"},
      {"(u => { u.search = '?k=v'; return [u.searchParams.get('k'), u.href]; })(new URL('http://h/'))",
       Json::array({"v", "http://h/?k=v"})},
      {"new URLSearchParams('?a=1&b=%C3%A9+x&a=2&c').getAll('a').concat(new URLSearchParams('b=%C3%A9+x').get('b'))",
       Json::array({"1", "2", "é x"})},
      {"(p => { p.sort(); p.set('b', '3'); p.delete('c'); return p.toString(); })(new URLSearchParams({c: '1', b: '2', a: '~*'}))",
       "a=%7E*&b=3"},
      {"Array.from(new TextEncoder().encode('é€'))", Json::array({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {"new TextDecoder().decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x68, 0xFF, 0x69]))", "h\uFFFDi"},
      {"(() => { try { new TextDecoder('utf-8', {fatal: true}).decode(new Uint8Array([0xFF])); } catch (e) { return e.name; } })()",
       "TypeError"},
      {"[btoa('hi\\u00ff'), atob(' aGn/ '), atob('aGk=')]", Json::array({"aGn/", "hi\u00ff", "hi"})},
      {"(() => { try { atob('a'); } catch (e) { return e.name; } })()", "InvalidCharacterError"},
      {"(() => { try { btoa('\\u20ac'); } catch (e) { return e.name; } })()", "InvalidCharacterError"},
      {"(h => { h.append('X-A', ' 1 '); h.append('x-a', '2'); h.set('B', '3'); return [...h]; })(new Headers())",
       Json::array({Json::array({"b", "3"}), Json::array({"x-a", "1, 2"})})},
      {"(() => { try { new Headers({'X': 'a\\rb'}); } catch (e) { return e instanceof TypeError; } })()", true},
      {"(() => { try { new Headers().set('X', 'a\\nb'); } catch (e) { return e instanceof TypeError; } })()", true},
      {"(() => { try { new Headers().append('X', 'a\\0b'); } catch (e) { return e instanceof TypeError; } })()", true},
      {"(() => { try { new Headers().append('a b', 'c'); } catch (e) { return e instanceof TypeError; } })()", true},
      {"(() => { try { new Request('http://h/', {body: 'x'}); } catch (e) { return e.message; } })()",
       "Request: a GET request cannot have a body"},
      {"new Request('http://h/', {method: 'post'}).method", "POST"},
      {"(c => { c.abort(); return [c.signal.aborted, c.signal.reason.name]; })(new AbortController())",
       Json::array({true, "AbortError"})},
  };
  for (const auto& c : cases) {
    auto got = run(*sb, "export function run() { return " + c.expr + "; }");
    // An expression that fails to run ends the test, since there is no value to compare; a wrong
    // value is only noted and the later rows still run.
    ASSERT_TRUE(got) << c.expr << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.expr;
  }
}

TEST(WebClasses, BodiesAndMicrotasks) {
  auto sb = sandboxWith(std::nullopt);
  // The copy is cloned before the first read, because a body can be read only once. The second
  // read of r is meant to fail, and its message is returned as "again".
  auto got = run(*sb, R"js(
export async function run() {
  const order = [];
  queueMicrotask(() => order.push("micro"));
  order.push("sync");
  await null;
  const r = new Response('{"a":[1,2]}', { status: 201, headers: { "X-Y": "z" } });
  const copy = r.clone();
  const j = await r.json();
  let again;
  try { await r.text(); } catch (e) { again = e.message; }
  const buf = await copy.arrayBuffer();
  const made = Response.json({ k: 1 });
  return { order, j, again, len: buf.byteLength, ok: r.ok, status: r.status, y: r.headers.get("x-y"),
           type: made.headers.get("content-type"), form: await new Request("http://h/", {
             method: "POST", body: new URLSearchParams({ a: "b c" }) }).text() };
}
)js");
  ASSERT_TRUE(got) << got.error().Text();
  // The microtask is queued first but runs only when the function yields at "await null", so
  // "sync" comes before it.
  EXPECT_EQ((*got)["order"], Json::array({"sync", "micro"}));
  EXPECT_EQ((*got)["j"], Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ((*got)["again"], "the body has been read already");
  // The text {"a":[1,2]} is 11 bytes long, and the clone still yields all of them after the
  // original was read.
  EXPECT_EQ((*got)["len"], 11);
  // A status from 200 to 299 counts as ok, so 201 does.
  EXPECT_EQ((*got)["ok"], true);
  EXPECT_EQ((*got)["status"], 201);
  EXPECT_EQ((*got)["y"], "z");
  EXPECT_EQ((*got)["type"], "application/json");
  // URLSearchParams as a body is form-encoded, which writes the space in "b c" as a plus.
  EXPECT_EQ((*got)["form"], "a=b+c");
}

TEST(WebFetch, NewNeedsBothHalves) {
  Options o;
  // A client without a hook is refused when the sandbox is built, so no script can fetch without
  // one.
  o.Fetch = Fetch{web::DefaultClient(), nullptr};
  auto s = Sandbox::New(std::move(o));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "sandbox: Fetch needs a Client and an Allow hook");
}

class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(srv_.Start());
    // The lock lets the hook run on a thread other than the one that calls seen(). Each request is
    // logged before the path is tested, so a refused one appears in the log too.
    sb_ = sandboxWith(Fetch{web::DefaultClient(), [this](const base::Context& ctx, const web::Request& r) {
                              std::lock_guard lock(mu_);
                              seen_.push_back(r.Method + " " + r.URL.String());
                              // Stays true once any request's context has carried a value under
                              // callKey.
                              sawCall_ = sawCall_ || ctx.Value(callKey) != nullptr;
                              if (r.URL.Path == "/refused") return base::New("refused by the hook");
                              return base::Error{};
                            }});
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  testing::HttpServer srv_;
  std::shared_ptr<Sandbox> sb_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  bool sawCall_ = false;
};

TEST_F(WebFetchTest, RequestsResponsesAndTheHook) {
  // Replies "method|body|headers", so the script's result shows what really went over the wire.
  // X-Out is sent twice to test how repeated response fields are joined.
  srv_.Handle("/echo", [](const testing::Request& r) {
    std::string headers;
    for (const auto& [k, v] : r.headers) headers += k + "=" + v + ";";
    return testing::Reply{207, {{"X-Out", "1"}, {"X-Out", "2"}}, r.method + "|" + r.body + "|" + headers};
  });
  srv_.Serve("/hop", testing::Redirect(302, "/echo"));
  // Makes three fetches: a GET through a redirect with some headers the runtime sets itself, a PUT
  // whose bytes 104 and 105 spell "hi", and one the hook refuses.
  auto got = run(*sb_, R"js(
export async function run(base) {
  const r = await fetch(base + "hop", { headers: { "X-In": "a", "Cookie": "c=1", "Host": "evil", "Content-Length": "99" } });
  const text = await r.text();
  const p = await fetch(new Request(base + "echo", { method: "PUT", body: new Uint8Array([104, 105]) }));
  let refused;
  try { await fetch(base + "refused"); } catch (e) { refused = [e instanceof TypeError, e.message]; }
  return { status: r.status, statusText: r.statusText, redirected: r.redirected, url: r.url, out: r.headers.get("x-out"),
           text, put: await p.text(), refused };
}
)js",
                 srv_.URL("/"));
  ASSERT_TRUE(got) << got.error().Text();
  const Json& j = *got;
  EXPECT_EQ(j["status"], 207);
  EXPECT_EQ(j["redirected"], true);
  EXPECT_EQ(j["url"], srv_.URL("/echo"));
  EXPECT_EQ(j["out"], "1, 2");
  std::string text = j["text"];
  // Nothing between the two bars means the GET arrived without a body.
  EXPECT_TRUE(text.starts_with("GET||")) << text;
  EXPECT_NE(text.find("x-in=a;"), std::string::npos) << text;
  // The script's own Cookie, Host and Content-Length must not reach the server, while X-In above
  // does.
  EXPECT_EQ(text.find("c=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("evil"), std::string::npos) << text;
  EXPECT_EQ(text.find("=99;"), std::string::npos) << text;  // not the port, which may hold 99
  EXPECT_TRUE(std::string(j["put"]).starts_with("PUT|hi|")) << j["put"];
  // The hook's error reaches the script as a TypeError that keeps the hook's message.
  EXPECT_EQ(j["refused"], Json::array({true, "refused by the hook"}));
  // The first fetch accounts for two entries, as the hook is asked again for the redirect's
  // target.
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET " + srv_.URL("/hop"), "GET " + srv_.URL("/echo"),
                                              "PUT " + srv_.URL("/echo"), "GET " + srv_.URL("/refused")}));
  EXPECT_TRUE(sawCall_);
}

TEST_F(WebFetchTest, LargeBodiesArriveWhole) {
  // The body is 3 MiB, 3145728 bytes, of "x" with a letter from a to z at every 4096th byte, 768
  // marks in all. Lost bytes change the length, and a shifted stretch puts "x" where a mark is
  // expected and changes the sum.
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  srv_.Handle("/big", [&](const testing::Request&) { return testing::Reply{200, {}, big}; });
  auto got = run(*sb_, R"js(
export async function run(url) {
  const b = new Uint8Array(await (await fetch(url)).arrayBuffer());
  let sum = 0;
  for (let i = 0; i < b.length; i += 4096) sum += b[i];
  return [b.length, sum];
}
)js",
                 srv_.URL("/big"));
  ASSERT_TRUE(got) << got.error().Text();
  long sum = 0;
  // Sums the same positions as the script, as unsigned bytes to match its Uint8Array.
  for (std::size_t i = 0; i < big.size(); i += 4096) sum += static_cast<unsigned char>(big[i]);
  EXPECT_EQ(*got, Json::array({big.size(), sum}));
}

// A server that takes one request, never answers, and tells when the client closed.
class holdServer {
 public:
  holdServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, which getsockname reads back
    // below.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // One thread serves one connection: it waits up to 60 seconds for it, then reads without ever
    // replying until the client closes or another 60 seconds pass.
    th_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) return;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Set once the connection is accepted, before any byte of the request is read.
      accepted = true;
      char buf[4096];
      auto until = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < until) {
        pollfd q{c, POLLIN, 0};
        // Waits a second at most, so the loop gets back to its deadline even when the client stays
        // silent.
        if (poll(&q, 1, 1000) == 1) {
          ssize_t n = read(c, buf, sizeof buf);
          // Zero means the client closed its end and a negative value that the connection failed;
          // both count as closed. The bytes of the request itself come first and are discarded.
          if (n <= 0) {
            closed = true;
            break;
          }
        }
      }
      close(c);
    });
  }
  // The order matters: stop wakes a thread still waiting for a connection, join waits for it to
  // finish, and only then is the descriptor it uses closed.
  ~holdServer() {
    stop();
    join();
    close(fd_);
  }
  // Waits, at most the given time, until the request has come.
  bool waitAccepted(std::chrono::milliseconds most) const {
    // Looks at the flag every 10 ms and gives up with false once the time has passed.
    for (auto until = std::chrono::steady_clock::now() + most; !accepted;) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Stops waiting for a request that has not come.
  void stop() { shutdown(fd_, SHUT_RD); }
  void join() {
    // The test may have joined already; the check lets the destructor call this again.
    if (th_.joinable()) th_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/held"; }

  // Atomic because the server's thread writes them while others read them.
  std::atomic<bool> accepted{false}, closed{false};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread th_;
};

TEST_F(WebFetchTest, AbortAndTheWallEndAHeldRequest) {
  // The script aborts once the server holds its request: "/held-now" answers only then.
  {
    holdServer held;
    // Holds back its answer until the other server has accepted the script's first fetch, so the
    // abort is sure to hit a request in flight.
    srv_.Handle("/held-now", [&held](const testing::Request&) {
      held.waitAccepted(60s);
      return testing::Reply{200, {}, "held"};
    });
    // The empty catch keeps the rejection of "held" from going unhandled while the script awaits
    // the second fetch. The later await still sees the rejection and returns its name.
    auto got = run(*sb_, R"js(
export async function run(urls) {
  const c = new AbortController();
  const held = fetch(urls[0], { signal: c.signal });
  held.catch(() => {});
  await (await fetch(urls[1])).text();
  c.abort();
  try { await held; return "answered"; } catch (e) { return e.name; }
}
)js",
                   Json::array({held.url(), srv_.URL("/held-now")}));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, "AbortError");
    // The thread ends once it sees the client close, so after the join the flag can be checked
    // without a race. An abort that left the connection open would make this wait for the thread's
    // deadline.
    held.join();
    EXPECT_TRUE(held.accepted);
    EXPECT_TRUE(held.closed);
  }
  // The wall ends the call; a request that had reached the server by then is closed.
  {
    holdServer held;
    Limits lim;
    lim.Timeout = 300s;  // only the wall may end it
    // The server never answers, so the call cannot finish before these 500 ms are over.
    lim.Wall = 500ms;
    auto got = run(*sb_, "export async function run(url) { await fetch(url); return 'answered'; }", held.url(), lim);
    ASSERT_FALSE(got);
    const auto* l = base::As<LimitError>(got.error());
    // The error must be a LimitError before its kind can be read, and the kind tells the wall from
    // the other limits.
    ASSERT_NE(l, nullptr) << got.error().Text();
    EXPECT_EQ(l->Kind, KindWall);
    // The wall may strike before the client has connected. Without this the join would then wait
    // out the thread's 60 seconds.
    held.stop();
    held.join();
    // A close can be expected only if a connection was made before the wall struck.
    if (held.accepted) EXPECT_TRUE(held.closed);
  }
}

}  // namespace
}  // namespace wendloft::sandbox
