// The plugin author's commands: key files, packing and checking on folders made here, the
// trace form, and ext dev against a node held in memory behind the real local API.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <streambuf>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/endpoint.h"
#include "api/fake_client.h"
#include "api/http.h"
#include "api/server.h"
#include "base/format.h"
#include "base/tree.h"
#include "cli/fixture_test.h"
#include "client/remote/remote.h"
#include "ext/manifest/manifest.h"
#include "ext/pkg/pkg.h"
#include "model/codes.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// permissions and extra go in as raw JSON, and extra follows the last value directly, so it has to
// begin with a comma as kRequires does. Only id and version are quoted here.
std::string manifestOf(std::string_view id, std::string_view version, std::string_view permissions = "{}",
                       std::string_view extra = "") {
  return base::Sprintf(
      R"({"id": %q, "name": "Acme", "version": %q, "kind": "script", "main": "main.js", "author": "Acme Ltd",
 "handlers": [{"id": "video", "name": "Video", "specificity": "site", "match": {"domains": ["example.com"]}}],
 "permissions": %s%s})",
      id, version, permissions, extra);
}

void writePlugin(const testing::TempDir& dir, std::string_view id = "a.b", std::string_view perms = "{}",
                 std::string_view extra = "") {
  dir.WriteFile("manifest.json", manifestOf(id, "1.0.0", perms, extra));
  dir.WriteFile("main.js", "export default {}");
}

std::string slurp(const fs::path& p) { return testing::ReadFile(p).value_or("<unreadable>"); }

// Runs in a folder of its own and goes back afterwards.
class InFolder {
 public:
  // The old folder is stored before the change. The current folder belongs to the whole process,
  // so the destructor has to restore it even when an ASSERT leaves the test early.
  explicit InFolder(const fs::path& p) : was_(fs::current_path()) { fs::current_path(p); }
  ~InFolder() { fs::current_path(was_); }

 private:
  fs::path was_;
};

class DevFiles : public CliTest {
 protected:
  testing::TempDir dir;   // the plugin
  testing::TempDir work;  // keys and packages
  // The label "Fingerprint: " is 13 characters long and the value is 32. Without the label the
  // result is empty, which the size check in Keygen catches.
  std::string fingerprintOf(const std::string& keygenOut) {
    auto at = keygenOut.find("Fingerprint: ");
    return at == std::string::npos ? "" : keygenOut.substr(at + 13, 32);
  }
};

TEST_F(DevFiles, Keygen) {
  const std::string k = work.Join("k").string();
  auto o = wend({"ext", "keygen", k});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string key = slurp(k);
  // 44 characters of key text and one more byte; the search for the seed below uses only the 44,
  // so a different last byte cannot hide a match.
  ASSERT_EQ(key.size(), 45u);
  struct stat st {};
  ASSERT_EQ(::stat(k.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the mode. Only the owner may
  // read or write the key.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(o.out.starts_with("Public key:  ")) << o.out;
  EXPECT_NE(o.out.find("\nKeep the key file private; sign every version of your plugin with it.\n"), std::string::npos);
  EXPECT_EQ(fingerprintOf(o.out).size(), 32u);
  EXPECT_EQ(o.out.find(key.substr(0, 44)), std::string::npos) << "the seed is never printed";

  // An existing file: refused, untouched.
  auto again = wend({"ext", "keygen", k});
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(again.err.starts_with("wend: This is not a valid plugin package: ")) << again.err;
  EXPECT_EQ(slurp(k), key);

  auto js = wend({"--json", "ext", "keygen", work.Join("k2").string()});
  ASSERT_EQ(js.code, 0) << js.err;
  auto j = nlohmann::json::parse(js.out);
  EXPECT_EQ(j["fingerprint"].get<std::string>().size(), 32u);
  EXPECT_EQ(j["public_key"].get<std::string>().size(), 44u);
  EXPECT_NE(slurp(work.Join("k2")), key);

  EXPECT_EQ(wend({"ext", "keygen"}).code, 1);
  EXPECT_EQ(wend({"ext", "keygen", "a", "b"}).code, 1);
}

// Each package is packed, then given to verify. Packing accepts the classes reviewed and official
// with a key the author made; it is verify that refuses them, with exit code 1.
TEST_F(DevFiles, PackAndVerify) {
  writePlugin(dir);
  dir.WriteFile("testdata/cases.json", "{}");
  const std::string k = work.Join("k").string();
  auto kg = wend({"ext", "keygen", k});
  ASSERT_EQ(kg.code, 0);
  const std::string fp = fingerprintOf(kg.out);

  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string verify;  // the description, or empty when verify must fail
  };
  const Case cases[] = {
      {"unsigned", {}, "a.b 1.0.0: unsigned (key -)"},
      {"author key", {"--key", k}, "a.b 1.0.0: community (key " + fp + ")"},
      {"reviewed claim", {"--key", k, "--class", "reviewed"}, ""},
      {"official claim", {"--class", "official", "--key", k}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = work.Join(c.name + ".wendext").string();
    // The folder stands before the options here, while the --with-testdata run below puts an
    // option first; both orders must be accepted.
    std::vector<std::string> args = {"ext", "pack", dir.Path().string(), "-o", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto p = wend(args);
    ASSERT_EQ(p.code, 0) << p.err;
    // Holds because in this table each case with flags has --key among them.
    const bool signed_ = !c.flags.empty();
    EXPECT_TRUE(p.out.starts_with(signed_ ? "Packed and signed a.b 1.0.0 (" : "Packed a.b 1.0.0 (")) << p.out;
    EXPECT_TRUE(p.out.ends_with((signed_ ? "): " : "), unsigned: ") + out + "\n")) << p.out;
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644);
    auto v = wend({"ext", "verify", out});
    if (c.verify.empty()) {
      EXPECT_EQ(v.code, 1);
      EXPECT_TRUE(v.err.starts_with("wend: This is not a valid plugin package: ")) << v.err;
      auto vj = wend({"--json", "ext", "verify", out});
      // With --json the failure is a document on standard output, so a script can read the code
      // rather than a translated sentence.
      EXPECT_EQ(nlohmann::json::parse(vj.out)["error"]["code"], "ext.bad_package") << vj.out;
    } else {
      EXPECT_EQ(v.code, 0) << v.err;
      EXPECT_EQ(v.out, c.verify + "\n");
    }
  }
  // The test data stays out unless asked for.
  auto plain = pkg::OpenFile(work.Join("unsigned.wendext").string());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Files(), (std::vector<std::string>{"main.js", "manifest.json"}));
  const std::string with = work.Join("with.wendext").string();
  auto p = wend({"--json", "ext", "pack", "--with-testdata", dir.Path().string(), "-o", with});
  ASSERT_EQ(p.code, 0) << p.err;
  auto j = nlohmann::json::parse(p.out);
  EXPECT_EQ(j["path"], with);
  EXPECT_EQ(j["id"], "a.b");
  EXPECT_EQ(j["version"], "1.0.0");
  EXPECT_EQ(j["signed"], false);
  EXPECT_EQ(j["size"].get<std::int64_t>(), static_cast<std::int64_t>(fs::file_size(with)));
  auto kept = pkg::OpenFile(with);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Files(), (std::vector<std::string>{"main.js", "manifest.json", "testdata/cases.json"}));

  auto vj = wend({"--json", "ext", "verify", work.Join("author key.wendext").string()});
  ASSERT_EQ(vj.code, 0);
  EXPECT_EQ(nlohmann::json::parse(vj.out),
            (nlohmann::json{{"id", "a.b"}, {"version", "1.0.0"}, {"source", "community"}, {"fingerprint", fp}}));
  // No key is shown as "-" in the text form but is an empty string in JSON.
  auto uj = wend({"--json", "ext", "verify", work.Join("unsigned.wendext").string()});
  EXPECT_EQ(nlohmann::json::parse(uj.out)["fingerprint"], "");
}

// Each case starts from a good plugin in a folder of its own and changes at most one thing or its
// flags, so the error can only come from that.
TEST_F(DevFiles, PackRefusals) {
  struct Case {
    std::string name;
    std::function<void(const testing::TempDir&)> change;
    std::vector<std::string> flags;
    std::string detail;  // a part of the error line
  };
  const std::string k = work.Join("k").string();
  ASSERT_EQ(wend({"ext", "keygen", k}).code, 0);
  const Case cases[] = {
      {"a link to a file", [](const testing::TempDir& d) { fs::create_symlink(d.Join("main.js"), d.Join("alias.js")); },
       {}, "alias.js: only files and folders can be packed"},
      {"a SIGNATURE", [](const testing::TempDir& d) { d.WriteFile("SIGNATURE", "{}"); }, {}, "SIGNATURE"},
      {"no manifest", [](const testing::TempDir& d) { fs::remove(d.Join("manifest.json")); }, {}, "manifest"},
      {"official prefix", [](const testing::TempDir& d) { d.WriteFile("manifest.json", manifestOf("official.x", "1.0.0")); },
       {"--class", "official", "--key", k}, "official."},
      {"class x", [](const testing::TempDir&) {}, {"--class", "x", "--key", k}, "is not author, reviewed or official"},
      {"no key file", [](const testing::TempDir&) {}, {"--key", "/nonexistent/key"}, "/nonexistent/key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir d;
    writePlugin(d);
    c.change(d);
    const std::string out = work.Join("out.wendext").string();
    std::vector<std::string> args = {"ext", "pack", d.Path().string(), "-o", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto p = wend(args);
    EXPECT_EQ(p.code, 1);
    EXPECT_TRUE(p.err.starts_with("wend: This is not a valid plugin package: ")) << p.err;
    EXPECT_NE(p.err.find(c.detail), std::string::npos) << p.err;
    // All cases share this output path. extPack writes last, so a refused package leaves no file
    // here, and a stray one would make the following cases fail too.
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(wend({"ext", "pack"}).code, 1);
  auto bad = wend({"ext", "pack", "--nope", dir.Path().string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_FALSE(bad.err.empty());
}

TEST_F(DevFiles, PackNamesTheFileAfterThePlugin) {
  writePlugin(dir);
  // Without -o the file name is relative, so the current folder decides where the package goes.
  // Using work keeps it out of the plugin's folder.
  InFolder in(work.Path());
  auto first = wend({"ext", "pack", dir.Path().string()});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(first.out.ends_with(", unsigned: a.b-1.0.0.wendext\n")) << first.out;
  const auto target = work.Join("a.b-1.0.0.wendext");
  const std::string before = slurp(target);
  dir.WriteFile("main.js", "export default {more: 1}");
  auto second = wend({"ext", "pack", dir.Path().string()});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(slurp(target), before);
  auto p = pkg::OpenFile(target.string());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->Read("main.js"), "export default {more: 1}");
}

TEST_F(DevFiles, TestRunsTheCases) {
  // A rules-free script plugin with no cases and a route to a host it may not reach.
  writePlugin(dir, "a.b", R"({"network": ["example.com"]})");
  // The manifest allows only example.com, so this route becomes the one failure that extTest adds
  // from CheckRoutes. The skipped entry in the summary comes from RunAll, since CheckRoutes only
  // adds failures.
  dir.WriteFile("testdata/cases.json", R"({"routes": {"GET https://elsewhere.test/x": {"file": "x.html"}}})");
  dir.WriteFile("testdata/x.html", "<p>");
  auto o = wend({"ext", "test", dir.Path().string()});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_TRUE(o.out.starts_with("Testing a.b 1.0.0\n")) << o.out;
  EXPECT_NE(o.out.find("FAIL  - / routes"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("not a host the plugin may reach"), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("0 passed, 1 failed, 1 skipped\n")) << o.out;

  auto js = wend({"--json", "ext", "test", "--live", dir.Path().string()});
  EXPECT_EQ(js.code, 1);
  auto j = nlohmann::json::parse(js.out);
  EXPECT_EQ(j.dump().find("routes") != std::string::npos, true) << js.out;

  // With no routes nothing fails, and that alone decides the exit code: no case has to pass for 0.
  dir.WriteFile("testdata/cases.json", "{}");
  EXPECT_EQ(wend({"ext", "test", dir.Path().string()}).code, 0);
  auto missing = wend({"ext", "test", work.Join("none").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("wend: This is not a valid plugin package: ")) << missing.err;
}

TEST(TraceForm, Lines) {
  std::tm tm{};
  // The fields count from offsets: years from 1900 and months from 0, so 5 is June.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 1;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  // Lets mktime find out whether daylight saving applies. TraceText turns the time back with
  // localtime_r, so 09:05:07 comes out in the machine's own zone, whichever it is.
  tm.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  // The language is a setting of the whole process; the expected texts are English, and the last
  // line of the test sets Chinese again.
  i18n::SetLanguage("en");
  struct Case {
    std::string name;
    model::ExtensionTrace t;
    std::string want;
  };
  const Case cases[] = {
      {"one resource", {.At = at, .Handler = "video", .Input = "https://example.com/v", .Millis = 12, .Items = 1},
       "09:05:07  video  https://example.com/v  \u2192  1 resource  (12 ms)\n"},
      {"logs, requests, one dropped",
       {.At = at, .Handler = "h", .Input = "in", .Millis = 3, .Items = 2,
        .Logs = {{.Level = "info", .Message = "hello"}, {.Level = "error", .Message = "bad"}},
        .Fetched = {{.Method = "GET", .URL = "https://example.com/a", .Status = 200, .Millis = 5},
                    {.Method = "POST", .URL = "https://example.com/b", .Status = 0, .Millis = 1, .Error = "refused"}},
        .Dropped = 1},
       "09:05:07  h  in  \u2192  2 resources  (3 ms)\n"
       "    log info  hello\n"
       "    log error bad\n"
       "    GET  https://example.com/a  \u2192  200  (5 ms)\n"
       "    POST https://example.com/b  \u2192  refused  (1 ms)\n"
       "    1 more line or request was not kept\n"},
      {"an error, several dropped",
       {.At = at, .Handler = "h", .Input = "in", .Millis = 0,
        .Error = model::Error{.Code = "handler.none"}, .Dropped = 4},
       "09:05:07  h  in  \u2192  This link is not recognized  (0 ms)\n"
       "    4 more lines and requests were not kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TraceText(c.t), c.want);
  }
  i18n::SetLanguage("zh-CN");
}

// Three of the six files count. node_modules and .git are left out at the top only, so the copy
// under sub stays in; the package and the empty folder add nothing.
TEST(TreeSignature, WhatCounts) {
  testing::TempDir d;
  d.WriteFile("b.js", "12345");
  d.WriteFile("a/x.js", "1");
  d.WriteFile("node_modules/m.js", "m");
  d.WriteFile(".git/HEAD", "h");
  d.WriteFile("sub/node_modules/m.js", "m");
  d.WriteFile("a.b-1.0.0.wendext", "zip");
  fs::create_directories(d.Join("empty"));
  // Does the same sum as signatureOf, from the real file times, since those cannot be known
  // beforehand.
  auto ns = [&](const char* rel) {
    struct stat st {};
    ::stat(d.Join(rel).c_str(), &st);
    return std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  };
  EXPECT_EQ(TreeSignature(d.Path().string()), "a/x.js|1|" + ns("a/x.js") + "\nb.js|5|" + ns("b.js") +
                                                 "\nsub/node_modules/m.js|1|" + ns("sub/node_modules/m.js") + "\n");
}

// --- ext dev and ext debug against a node behind the local API

// Loads development plugins from their manifests; records loads and removals.
class DevNode : public api::FakeClient {
 public:
  // Requests come in through the API while the test thread looks at the fields, hence the lock. It
  // reads the real manifest, so breaking the file on disk is enough to make a load fail.
  base::Result<model::Extension> LoadDevExtension(const base::Context&, const model::DevRequest& req) override {
    std::lock_guard lock(mu);
    // Counted before the manifest is read, so failed loads count too.
    ++loads;
    requests.push_back(req);
    base::DirTree tree(req.Dir);
    auto m = manifest::Load(tree, false);
    if (!m) return base::Fail(model::Errorf(model::code::kExtBadPackage, {{"Detail", m.error().Text()}}));
    model::Extension e{.ID = m->ID, .Name = m->Name, .Version = m->Version, .Source = "dev", .Enabled = true,
                       .Status = "active", .Dev = true, .DevDir = req.Dir};
    e.Declared.Exec = m->Permissions.Exec;
    e.Declared.Cookies = m->Permissions.Cookies;
    if (req.AllowExec) e.Granted.Exec = m->Permissions.Exec;
    // A load with the same ID replaces the entry, so a reload leaves one plugin in the list.
    std::erase_if(installed, [&](const model::Extension& x) { return x.ID == e.ID; });
    installed.push_back(e);
    return e;
  }
  std::vector<model::Extension> Extensions() override {
    std::lock_guard lock(mu);
    return installed;
  }
  base::Error UninstallExtension(std::string_view id) override {
    std::lock_guard lock(mu);
    removed.emplace_back(id);
    auto n = std::erase_if(installed, [&](const model::Extension& x) { return x.ID == id; });
    return n ? base::Error{} : model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}});
  }
  base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context&, std::string_view id) override {
    std::lock_guard lock(mu);
    // Traces alone are enough for an answer, so a test can set them without an installed plugin. A
    // list that is empty for an installed plugin is a success, not an error.
    if (std::ranges::none_of(installed, [&](const model::Extension& x) { return x.ID == id; }) && traces.empty()) {
      return base::Fail(model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}}));
    }
    return traces;
  }
  // The node restarted: it holds no development plugin any more.
  void restart() {
    std::lock_guard lock(mu);
    // Only the list is cleared; the load count stays, so the test can see the load that follows.
    installed.clear();
  }
  int loadCount() {
    std::lock_guard lock(mu);
    return loads;
  }

  std::mutex mu;
  int loads = 0;
  std::vector<model::DevRequest> requests;
  std::vector<model::Extension> installed;
  std::vector<std::string> removed;
  std::vector<model::ExtensionTrace> traces;  // newest first
};

class DevAPI {
 public:
  // Serves the given client over real HTTP on this machine and writes the address and token into
  // dir, where remote::Client::Dial finds them.
  DevAPI(client::Client& c, const std::string& dir) {
    server_ = api::Server::New(c, api::Options{.Token = "dev-token"});
    auto l = api::Listener::Listen([this](const api::Request& r) { return server_->ServeHTTP(r); },
                                   api::ListenOptions{.body_limit = api::BodyLimit});
    EXPECT_TRUE(l.has_value()) << l.error().Text();
    listener_ = std::move(*l);
    EXPECT_FALSE(api::WriteEndpoint(dir, "http://127.0.0.1:" + std::to_string(listener_->Port()), "dev-token",
                                    ::getpid(), "1.1.1", "", ""));
  }
  ~DevAPI() { listener_->Close(); }

 private:
  // Declared before the listener, whose callback uses it: members are destroyed in reverse order,
  // so the listener goes first.
  std::unique_ptr<api::Server> server_;
  std::unique_ptr<api::Listener> listener_;
};

// An output stream that another thread may read while the command writes.
class SharedOut : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard lock(mu_);
    return s_;
  }

 protected:
  int overflow(int c) override {
    // This asks only for a flush, and there is nothing held back, so any value but EOF will do as
    // success.
    if (c == EOF) return 0;
    std::lock_guard lock(mu_);
    s_ += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    std::lock_guard lock(mu_);
    s_.append(p, static_cast<size_t>(n));
    return n;
  }

 private:
  std::mutex mu_;
  std::string s_;
};

size_t countOf(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

constexpr std::string_view kRequires = R"(, "requires": [{"name": "ffmpeg"}])";

class ExtDev : public ::testing::Test {
 protected:
  ExtDev() {
    i18n::SetLanguage("en");
    writePlugin(plugin, "a.b", R"({"exec": ["ffmpeg"], "cookies": ["example.com"]})", kRequires);
  }
  ~ExtDev() override {
    // Destroying a std::thread that is still joinable ends the program, so a test left early by an
    // ASSERT needs this.
    stop();
    i18n::SetLanguage("zh-CN");
  }

  void start(std::vector<std::string> flags = {}, bool asJSON = false) {
    remote = remote::Client::Dial(data.Path().string(), "cli");
    std::vector<std::string> args = {"ext", "dev", plugin.Path().string()};
    if (asJSON) args.insert(args.begin(), "--json");
    args.insert(args.end(), flags.begin(), flags.end());
    runner = std::thread([this, args] {
      Env env;
      env.Stdout = &outStream;
      env.Stderr = &errStream;
      // Only LANG has a value, so what the command asks for here does not depend on the machine's
      // environment.
      env.Getenv = [this](const std::string& n) { return n == "LANG" ? std::string("en_US.UTF-8") : std::string(); };
      env.Node = remote.get();
      env.Clock = &clock;
      env.Context = ctx;
      code = Main(args, std::move(env));
      // Set after code, so whoever sees finished can read the exit code as well.
      finished = true;
    });
  }
  // Ends the command (when still running) and waits for it.
  void stop() {
    if (!runner.joinable()) return;
    cancel();
    runner.join();
  }
  // Waits until the command sleeps on the clock again, so that it has done all it does
  // for the time passed so far.
  void settled() { ASSERT_TRUE(finished || clock.BlockUntilWaiters(1, 60s)) << out(); }
  // Lets the command wake for one round of its loop. Waiting for it to sleep again afterwards
  // keeps the next Advance from coming while nobody sleeps.
  void tick() {
    clock.Advance(kDevTick);
    settled();
  }
  void afterChange() {
    tick();  // sees the change and waits to let it settle
    clock.Advance(kDevSettle);
    settled();
  }
  // Polls in real time, at most 6000 times 10 ms, which is 60 seconds. Either stream will do.
  bool waitOut(std::string_view what, size_t n = 1) {
    for (int i = 0; i < 6000; ++i) {
      if (countOf(out(), what) >= n || countOf(err(), what) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string out() { return outBuf.text(); }
  std::string err() { return errBuf.text(); }

  testing::TempDir data;
  testing::TempDir plugin;
  DevNode node;
  // Built from node and data, which therefore have to be declared above it.
  DevAPI api{node, data.Path().string()};
  std::shared_ptr<remote::Client> remote;
  testing::FakeClock clock;
  base::Context ctx0 = base::Background();
  std::pair<base::Context, base::CancelFunc> cc = base::WithCancel(ctx0);
  base::Context& ctx = cc.first;
  base::CancelFunc& cancel = cc.second;
  SharedOut outBuf, errBuf;
  std::ostream outStream{&outBuf}, errStream{&errBuf};
  std::thread runner;
  std::atomic<int> code{-1};
  std::atomic<bool> finished{false};
};

TEST_F(ExtDev, LoadsReloadsAndUnloads) {
  start();
  ASSERT_TRUE(waitOut("Watching for changes")) << out() << err();
  // The text appears before the command reaches its first sleep, so the clock must not be moved
  // until it gets there.
  settled();
  const std::string dir = plugin.Path().string();
  EXPECT_EQ(out(), "Loaded Acme (a.b) from " + dir + " as a development plugin\n"
                   "The plugin declares programs it may run (ffmpeg); they are not allowed unless you add --allow-exec\n"
                   "The plugin declares cookies it may use (example.com); they are not given unless you add "
                   "--allow-cookies\n"
                   "Watching for changes; press Ctrl-C to stop and unload it\n");
  ASSERT_EQ(node.loadCount(), 1) << err();
  ASSERT_EQ(err(), "");

  // A touched file (same content, new time) loads the plugin again, once.
  const auto main = plugin.Join("main.js");
  // The time is moved by hand, because a quick rewrite could land on the same one. The size stays
  // the same, so it is the time that changes the signature.
  fs::last_write_time(main, fs::last_write_time(main) + 1s);
  afterChange();
  EXPECT_EQ(node.loadCount(), 2);
  EXPECT_EQ(countOf(out(), "Reloaded Acme in "), 1u) << out();
  // The baseline was taken anew before the reload, so a further tick finds no difference.
  tick();
  EXPECT_EQ(node.loadCount(), 2);

  // Two saves inside the settling wait give one load.
  plugin.WriteFile("main.js", "export default {a: 1}");
  // The first save is noticed here and the command starts its settling wait. The second falls into
  // that wait, and as the new baseline is taken after it, both are covered by load 3.
  tick();
  plugin.WriteFile("main.js", "export default {a: 12}");
  clock.Advance(kDevSettle);
  settled();
  tick();
  EXPECT_EQ(node.loadCount(), 3);

  // A package or an empty folder written inside changes nothing.
  plugin.WriteFile("a.b-1.0.0.wendext", "zip");
  fs::create_directories(plugin.Join("empty"));
  fs::create_directories(plugin.Join("node_modules"));
  plugin.WriteFile("node_modules/x.js", "x");
  tick();
  tick();
  EXPECT_EQ(node.loadCount(), 3);

  // The node restarted: the next 3-second check loads the plugin again.
  node.restart();
  // The list is checked when the tick number divides by 12, and twelve ticks in a row always
  // include one such number, wherever the count stands.
  for (int i = 0; i < 12 && node.loadCount() == 3; ++i) tick();
  EXPECT_EQ(node.loadCount(), 4);
  EXPECT_EQ(countOf(out(), "Reloaded Acme in "), 3u) << out();

  // An interrupt unloads it and ends the command well.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  // The real signal goes to this whole process and would end the test run, were it not for the
  // handler that StopOnSignal installed in the command.
  runner.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out().ends_with("Unloaded a.b\n")) << out();
  std::lock_guard lock(node.mu);
  EXPECT_EQ(node.removed, (std::vector<std::string>{"a.b"}));
  EXPECT_TRUE(node.installed.empty());
  EXPECT_TRUE(node.requests.front().Dir == dir && !node.requests.front().AllowExec);
}

TEST_F(ExtDev, ABrokenManifestIsWatchedUntilMended) {
  // A bad package on the first attempt must not end the command. devLoad tells it from other
  // failures by its code, so the code has to survive the way through the API.
  plugin.WriteFile("manifest.json", "{ broken");
  start({"--allow-exec"});
  ASSERT_TRUE(waitOut("Watching for changes")) << out() << err();
  settled();
  EXPECT_TRUE(err().starts_with("wend: Not loaded: This is not a valid plugin package: ")) << err();
  EXPECT_EQ(out(), "Watching for changes; press Ctrl-C to stop and unload it\n");

  plugin.WriteFile("manifest.json", manifestOf("a.b", "1.0.0", R"({"exec": ["ffmpeg"]})", kRequires));
  afterChange();
  // The second attempt but the first success, so the message is the one for a new plugin.
  ASSERT_TRUE(waitOut("Loaded Acme (a.b)")) << out();
  EXPECT_EQ(countOf(out(), "Reloaded"), 0u);
  EXPECT_EQ(countOf(out(), "--allow-exec"), 0u) << "the programs were granted";

  // Traces newer than the watch are printed once, oldest first.
  {
    std::lock_guard lock(node.mu);
    // Two traces are newer than the start of the watch. "old" must not be: the clock has moved by
    // kDevTick and kDevSettle since, so those two together may not exceed one second.
    node.traces = {{.At = clock.Now() + 2s, .Handler = "video", .Input = "two", .Items = 1},
                   {.At = clock.Now() + 1s, .Handler = "video", .Input = "one", .Items = 1},
                   {.At = clock.Now() - 1s, .Handler = "video", .Input = "old", .Items = 1}};
  }
  // Eight ticks hold two rounds of traces; the second gets the same list and must print nothing
  // more.
  for (int i = 0; i < 8; ++i) tick();
  const std::string o = out();
  EXPECT_EQ(countOf(o, "  video  one  "), 1u) << o;
  EXPECT_EQ(countOf(o, "  video  two  "), 1u) << o;
  EXPECT_EQ(countOf(o, "  old  "), 0u) << o;
  EXPECT_LT(o.find("  one  "), o.find("  two  "));

  // Cancels the context from outside, with no signal; the ending has to be the same.
  cancel();
  runner.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out().ends_with("Unloaded a.b\n")) << out();
}

TEST_F(ExtDev, JSONHasNoTexts) {
  start({}, true);
  // No watching message appears in this mode, so the printed plugin is the sign that the load is
  // done.
  ASSERT_TRUE(waitOut("\"id\": \"a.b\"")) << out() << err();
  settled();
  {
    std::lock_guard lock(node.mu);
    node.traces = {{.At = clock.Now() + 1s, .Handler = "video", .Input = "one", .Items = 1}};
  }
  // Traces are fetched on each fourth tick, so four in a row are sure to include one.
  for (int i = 0; i < 4; ++i) tick();
  cancel();
  runner.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err(), "");
  // Two JSON documents: the loaded plugin, then the trace.
  const std::string o = out();
  EXPECT_EQ(o.find("Watching"), std::string::npos) << o;
  EXPECT_EQ(o.find("Unloaded"), std::string::npos) << o;
  // Inner braces are indented, so this sequence occurs only between two documents. split is at the
  // closing brace, so split + 1 characters make up the first document and the second starts at
  // split + 2.
  const auto split = o.find("}\n{");
  ASSERT_NE(split, std::string::npos) << o;
  auto first = nlohmann::json::parse(o.substr(0, split + 1));
  auto second = nlohmann::json::parse(o.substr(split + 2));
  EXPECT_EQ(first["id"], "a.b");
  EXPECT_EQ(second["input"], "one");
}

TEST_F(ExtDev, Refusals) {
  // No node at all: the failure report.
  testing::TempDir empty;
  std::ostringstream o, e;
  Env env;
  env.Stdout = &o;
  env.Stderr = &e;
  // The data folder is empty, so connect finds no node there and the command ends with 1 before
  // anything is loaded.
  env.Getenv = [&](const std::string& n) {
    if (n == "LANG") return std::string("en_US.UTF-8");
    return n == "WEND_DATA_DIR" ? empty.Path().string() : std::string();
  };
  env.Clock = &clock;
  EXPECT_EQ(Main({"ext", "dev", plugin.Path().string()}, env), 1);
  EXPECT_FALSE(e.str().empty());
  // Not a folder, or missing.
  env.Node = &node;
  e.str("");
  EXPECT_EQ(Main({"ext", "dev", plugin.Join("main.js").string()}, env), 1);
  // The path exists, so stat sets no error, and the detail is the path by itself. The missing
  // folder below gives the stat error instead.
  EXPECT_EQ(e.str(), "wend: This is not a valid plugin package: " + plugin.Join("main.js").string() + "\n");
  e.str("");
  EXPECT_EQ(Main({"ext", "dev", plugin.Join("none").string()}, env), 1);
  EXPECT_TRUE(e.str().starts_with("wend: This is not a valid plugin package: stat ")) << e.str();
  EXPECT_EQ(Main({"ext", "dev"}, env), 1);
  // The folder is checked before connecting, so the wrong paths never reached the node.
  EXPECT_EQ(node.loadCount(), 0);
}

TEST_F(ExtDev, Debug) {
  remote = remote::Client::Dial(data.Path().string(), "cli");
  // Each run gets its own streams, so one output cannot mix with the next. No clock or thread is
  // set up, as this command asks once and ends.
  auto run = [&](std::vector<std::string> args) {
    std::ostringstream o, e;
    Env env;
    env.Stdout = &o;
    env.Stderr = &e;
    env.Getenv = [](const std::string& n) { return n == "LANG" ? std::string("en_US.UTF-8") : std::string(); };
    env.Node = remote.get();
    int c = Main(args, env);
    return Outcome{c, o.str(), e.str()};
  };
  {
    std::lock_guard lock(node.mu);
    // Being installed is what makes DevNode answer with an empty list; x.y is not, and gets
    // kExtNotFound.
    node.installed = {{.ID = "a.b", .Name = "Acme"}};
  }
  auto none = run({"ext", "debug", "a.b"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out,
            "Nothing recorded yet. Development plugins are always recorded; turn on \"Plugin debug information\" "
            "to record the others.\n");
  EXPECT_EQ(run({"--json", "ext", "debug", "a.b"}).out, "[]\n");
  auto unknown = run({"ext", "debug", "x.y"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_FALSE(unknown.err.empty());

  const auto at = std::chrono::system_clock::from_time_t(1'780'000'000);
  {
    std::lock_guard lock(node.mu);
    node.traces = {{.At = at + 1s, .Handler = "h", .Input = "new"}, {.At = at, .Handler = "h", .Input = "old"}};
  }
  auto two = run({"ext", "debug", "a.b"});
  EXPECT_EQ(two.code, 0);
  // Text reads from old to new, while JSON keeps the node's order, newest first.
  EXPECT_LT(two.out.find("  old  "), two.out.find("  new  ")) << two.out;
  auto js = nlohmann::json::parse(run({"--json", "ext", "debug", "a.b"}).out);
  ASSERT_EQ(js.size(), 2u);
  EXPECT_EQ(js[0]["input"], "new");
}

}  // namespace
}  // namespace wendloft::cli
