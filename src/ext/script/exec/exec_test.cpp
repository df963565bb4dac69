// Programs run from scripts through the real runner: arguments and options, the permission, the
// tails, placeholders, the cookie file, the work folder and the budget of runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ext/exec/exec.h"
#include "ext/script/exec/programs.h"
#include "ext/script/extractor.h"
#include "ext/script/transport.h"
#include "model/error.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::script {
namespace {

using base::Json;
namespace fs = std::filesystem;

// Flattens an error so a test can compare it as one string. A model error gives its code and then
// each parameter, as in "tool.unavailable Tool=prog"; another error gives "plain: " and its text,
// and an empty error gives "ok".
std::string codeOf(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.String();
  return s;
}

// The program set of the tests: every name is the test program; holds are counted.
class fakePrograms final : public Programs, public ProgramHolder {
 public:
  bool Available(std::string_view name) override { return name != "missing"; }
  // Hands out the test program for every name except "missing". The name is recorded before either
  // check, so a failed lookup also counts in asked, and the count for "stale" is 1 in its first
  // call and 2 in the second, which gets the real path.
  base::Result<std::string> Path(const base::Context&, std::string_view name) override {
    std::lock_guard lock(mu);
    asked.emplace_back(name);
    if (name == "missing") return base::Fail(model::Errorf("tool.unavailable", {{"Tool", std::string(name)}}));
    // "stale" is first a file the store has replaced meanwhile.
    if (name == "stale" && std::count(asked.begin(), asked.end(), "stale") == 1) return std::string("/nonexistent/stale");
    return std::string(SCRIPT_PROG);
  }
  // Each call adds one to held and the returned function takes one off, so a test that ends with
  // held at 0 shows that every hold was released once. The function keeps a bare pointer to this
  // object, which must outlive it.
  std::function<void()> Hold(std::string_view) override {
    std::lock_guard lock(mu);
    ++held;
    return [this] {
      std::lock_guard lock(mu);
      --held;
    };
  }
  // Guards asked and held, and also the fixture's cookieLinks_, which the Cookies callback fills
  // under the same lock.
  std::mutex mu;
  std::vector<std::string> asked;
  int held = 0;
};

// Wraps a test's body into a whole plugin with the handler "get". The body sits in an inner async
// function, so it may use await and return freely, and H gives it the bare host functions without
// the ctx layer. The value goes out as JSON in the item's meta; undefined is turned into null
// first, since JSON.stringify(undefined) yields no text.
std::string plugin(const std::string& body) {
  return "export default defineExtractor({ handlers: { get: async (input, ctx) => {\n"
         "  const H = globalThis.__wendloft;\n"
         "  const out = await (async () => {\n" +
         body +
         "\n  })();\n"
         "  return [{ url: 'https://example.com/x', meta: { r: JSON.stringify(out === undefined ? null : out) } }];\n"
         "} } });";
}

class ScriptExec : public ::testing::Test {
 protected:
  // Builds an extractor around the given body. TempDir is copied and the runner is passed as a
  // bare pointer here, so a test that changes tmpDir_ or replaces runner_ has to do it before
  // calling load, and runner_ must live as long as the extractor is used.
  std::shared_ptr<Extractor> load(const std::string& body,
                                  std::vector<std::string> execs = {"prog", "other", "missing", "stale"},
                                  bool withRunner = true) {
    LoadOptions o;
    o.Manifest.ID = "test.exec";
    o.Manifest.Kind = "script";
    o.Manifest.Main = "main.js";
    manifest::Handler h;
    h.ID = "get";
    // The manifest has to list only handlers the script defines, or Load fails; plugin() defines
    // just "get".
    o.Manifest.Handlers.push_back(h);
    o.Source = plugin(body);
    o.Exec = std::move(execs);
    o.Programs = programs_;
    o.Procs = withRunner ? runner_.get() : nullptr;
    o.TempDir = tmpDir_;
    // A link that contains "proxied" gets the proxy and any other link gets an empty string, which
    // stands for a direct connection.
    o.ProxyFor = [](std::string_view link) {
      return link.find("proxied") != std::string_view::npos ? std::string("http://user:pw@proxy.test:3128") : std::string();
    };
    // Notes every link the cookies are asked for, so tests can check both the form of the link and
    // that refused calls never got this far.
    o.Cookies = [this](const base::Context&, std::string_view link) {
      std::lock_guard lock(programs_->mu);
      cookieLinks_.emplace_back(link);
      model::Cookie c;
      c.Name = "sid";
      c.Value = "granted";
      c.Domain = "site.test";
      c.Path = "/";
      return std::vector<model::Cookie>{c};
    };
    // The streamed text is evaluated only when the check fails, so error() is not touched on a
    // good result.
    auto e = Extractor::Load(tracedClient(web::DefaultClient()), std::move(o));
    EXPECT_TRUE(e.has_value()) << e.error().Text();
    return e ? *e : nullptr;
  }
  // Runs one call and folds both outcomes into a string: "answer " and the JSON the script
  // returned, or the error in the form of codeOf. A returned string keeps its JSON quotes, as in
  // answer "ok".
  std::string resolve(Extractor& e, Input in = {}) {
    // ResolveResult refuses an empty link, so a test that does not care about the link gets one
    // here.
    if (in.URL.empty()) in.URL = "https://example.com/";
    auto r = e.ResolveResult(base::Context(), "get", in);
    if (!r) return codeOf(r.error());
    return "answer " + r->Items.at(0).Meta["r"];
  }
  // What the script got back, parsed.
  Json answer(Extractor& e, Input in = {}) {
    std::string r = resolve(e, std::move(in));
    EXPECT_TRUE(r.starts_with("answer ")) << r;
    // The prefix "answer " is 7 characters long. A call that ended in an error gives a null Json,
    // so the caller's comparison fails instead of the parser throwing.
    return r.starts_with("answer ") ? Json::parse(r.substr(7)) : Json();
  }
  // Lists what lies directly in the work folder; an empty list after a call shows that its
  // temporary folders are gone.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& d : fs::directory_iterator(work_.Path())) out.push_back(d.path().filename().string());
    return out;
  }

  // Members are built in this order and destroyed in reverse: tmpDir_ needs work_ to exist
  // already, and the runner is gone before the folder its programs worked in.
  testing::TempDir work_;
  std::string tmpDir_ = work_.Path().string();
  std::unique_ptr<exec::Manager> runner_ = exec::NewManager();
  std::shared_ptr<fakePrograms> programs_ = std::make_shared<fakePrograms>();
  std::vector<std::string> cookieLinks_;
};

TEST_F(ScriptExec, ResultsAndTails) {
  struct Case {
    std::string call;
    Json want;
  };
  const Case cases[] = {
      {"ctx.exec('prog', ['say', 'hi', 'err', 'oops', 'exit', '2'])",
       Json{{"code", 2}, {"stdoutTail", "hi"}, {"stderrTail", "oops"}, {"truncated", false}}},
      {"ctx.exec('prog')", Json{{"code", 0}, {"stdoutTail", ""}, {"stderrTail", ""}, {"truncated", false}}},
      {"ctx.exec('prog', ['say', 'hello'], { tail: 2.9 }).then(r => r.stdoutTail)", "lo"},
      {"ctx.exec('prog', ['say', 'abcdefgh', 'say', 'ij'], { maxLine: 4 }).then(r => [r.stdoutTail, r.truncated])",
       Json::array({"abcd\nij", true})},
      {"ctx.exec('prog', ['say', 'x'], { interrupt: true, proxyFor: null, maxLine: null }).then(r => r.code)", 0},
      {"ctx.exec('prog', ['lines', '400', '100']).then(r => { const l = r.stdoutTail.split('\\n'); "
       "return [l.length, r.stdoutTail.length, l[0].slice(0, 4)]; })",
       Json::array({162, 16361, "238x"})},
      {"ctx.exec('prog', ['say', '{program:other}', 'say', '{program:Other}', 'say', 'a{program:other}b{program:x-}'])"
       ".then(r => r.stdoutTail)",
       std::string(SCRIPT_PROG) + "\n{program:Other}\na" + SCRIPT_PROG + "b{program:x-}"},
      {"ctx.exec('prog', ['env', 'HTTPS_PROXY', 'env', 'HTTP_PROXY', 'env', 'ALL_PROXY'], { proxyFor: 'https://proxied.test/' })"
       ".then(r => r.stdoutTail)",
       "HTTPS_PROXY=http://user:pw@proxy.test:3128\nHTTP_PROXY=http://user:pw@proxy.test:3128\n"
       "ALL_PROXY=http://user:pw@proxy.test:3128"},
      {"ctx.exec('prog', ['env', 'HTTPS_PROXY'], { proxyFor: 'https://direct.test/' }).then(r => r.stdoutTail)",
       "unset HTTPS_PROXY"},
      {"ctx.exec('prog', ['env', 'HTTPS_PROXY']).then(r => r.stdoutTail)", "unset HTTPS_PROXY"},
      {"(async () => { const seen = []; await ctx.exec('prog', ['say', 'a', 'say', 'b'], "
       "{ onLine: (s, t) => seen.push(s + ':' + t) }); return seen; })()",
       Json::array({"stdout:a", "stdout:b"})},
      {"(async () => { const seen = []; await ctx.exec('prog', ['err', 'e'], "
       "{ onLine: (s, t) => seen.push(s + ':' + t) }); return seen; })()",
       Json::array({"stderr:e"})},
      {"[ctx.programs.available('prog'), ctx.programs.available('missing'), ctx.programs.available('stranger'), "
       "ctx.proxyFor('https://proxied.test/'), ctx.proxyFor('https://direct.test/')]",
       Json::array({true, false, false, "http://user:pw@proxy.test:3128", ""})},
  };
  for (const auto& c : cases) {
    // A fresh extractor for each case, so no case sees script state left by another; the runner
    // and the program set are shared, which lets the checks after the loop cover all cases
    // together.
    auto e = load("return await " + c.call + ";");
    EXPECT_EQ(answer(*e), c.want) << c.call;
  }
  std::lock_guard lock(programs_->mu);
  EXPECT_EQ(programs_->held, 0);
  EXPECT_EQ(runner_->Running(), 0);
}

TEST_F(ScriptExec, RefusalsBeforeAnythingRuns) {
  struct Case {
    std::string call;
    std::string want;  // the message caught, or the call's end
  };
  // One byte more than kMaxProgramArg. The case with exactly 32768 bytes is there to show that the
  // limit itself still passes: the program skips the unknown command and ends with 0.
  const std::string big = "'a'.repeat(32769)";
  // The cases through H reach the host function directly, with argument types and counts that test
  // the host's own checks. Array(257) is one above kMaxProgramArgs.
  const Case cases[] = {
      {"ctx.exec('prog', Array(257).fill('x'))", "exec: at most 256 arguments"},
      {"ctx.exec('prog', [" + big + "])", "exec: argument 1[0] is too long"},
      {"ctx.exec('prog', ['a'.repeat(32768), 'say', 'ok']).then(r => r.code)", "0"},
      {"H.exec('prog', ['a', 1])", "exec: argument 1[1] must be a string"},
      {"H.exec('prog', 'say')", "exec: argument 1 must be an array of strings"},
      {"H.exec('prog', [], 5)", "exec: argument 2 must be an object"},
      {"H.exec()", "exec: argument 0 is missing"},
      {"ctx.exec('prog', [], { maxLine: 0 })", "exec: maxLine must be from 1 to 16777216"},
      {"ctx.exec('prog', [], { maxLine: -1 })", "exec: maxLine must be from 1 to 16777216"},
      {"ctx.exec('prog', [], { maxLine: 16777217 })", "exec: maxLine must be from 1 to 16777216"},
      {"ctx.exec('prog', [], { maxLine: '5' })", "exec: maxLine must be a number"},
      {"ctx.exec('prog', [], { tail: 0.5 })", "exec: tail must be from 1 to 16777216"},
      {"ctx.exec('prog', [], { x: 1 })", "exec: unknown option \"x\""},
      {"ctx.exec('prog', [], { proxyFor: 5 })", "exec: proxyFor must be a link"},
      {"ctx.exec('prog', ['cat', '{cookies}'])",
       "exec: {cookies} in the arguments needs the cookies option: { cookies: 'https://site/' }"},
      {"ctx.exec('prog', ['say', 'x'], { cookies: 'https://site.test/' })",
       "exec: the cookies option needs {cookies} in the arguments, where the path of the cookie file goes"},
      {"ctx.exec('prog', ['cat', '{cookies}'], { cookies: 'ftp://site.test/' })",
       "exec: cookies must be an http or https link of the site"},
      {"ctx.exec('prog', ['cat', '{cookies}'], { cookies: 'site.test' })",
       "exec: cookies must be an http or https link of the site"},
      {"ctx.exec('stranger', ['say', 'x'])", "ext.permission"},
      {"ctx.exec('prog', ['say', '{program:stranger}'])", "ext.permission"},
      // A caught store failure lets the call answer: only limits end it anyway.
      {"ctx.exec('missing')", "tool.unavailable"},
  };
  for (const auto& c : cases) {
    // The script catches the rejection and answers; only a spent limit would still end the call.
    auto e = load("try { return String(await " + c.call + "); } catch (e) { return e.message; }");
    std::string got = resolve(*e);
    // A caught message arrives as a JSON string and is decoded to plain text for the comparison;
    // the text of a failed call has no "answer " prefix and is compared as it is.
    if (got.starts_with("answer ")) got = Json::parse(got.substr(7)).get<std::string>();
    EXPECT_EQ(got, c.want) << c.call;
  }
  std::lock_guard lock(programs_->mu);
  // The permission is checked before the program set is consulted, so a name outside the plugin's
  // list never reaches Path, neither as the program nor inside {program:...}.
  EXPECT_EQ(std::count(programs_->asked.begin(), programs_->asked.end(), "stranger"), 0);
  EXPECT_EQ(programs_->held, 0);
  // The cookie link and the placeholder are checked before the cookies are looked up.
  EXPECT_TRUE(cookieLinks_.empty());
  EXPECT_TRUE(names().empty());  // no cookie folder, no work folder was made
}

TEST_F(ScriptExec, NoRunnerAndTheBudgetOfRuns) {
  // With a null runner the script can catch the failure and read its reason; left uncaught, as in
  // the next case, the same failure ends the call with its code and the program's name.
  auto none = load("try { await ctx.exec('prog'); } catch (e) { return e.message; }", {"prog"}, false);
  EXPECT_EQ(resolve(*none), "answer \"tool.unavailable: this node runs no programs\"");
  auto uncaught = load("await ctx.exec('prog');", {"prog"}, false);
  EXPECT_EQ(resolve(*uncaught), "tool.unavailable Tool=prog");
  auto missing = load("await ctx.exec('missing');");
  EXPECT_EQ(resolve(*missing), "tool.unavailable Tool=missing");
  // An empty program list takes ctx.proxyFor away as well, even though a ProxyFor callback is set.
  auto noExec = load("try { return ctx.proxyFor('https://x.test/'); } catch (e) { return e.message; }", {});
  EXPECT_EQ(answer(*noExec), "ctx.proxyFor is for plugins that may run programs");

  // One call may start 20 programs. The script swallows every exception here, yet the 21st attempt
  // still ends the whole call with the limit, so catching it does not help a plugin past the
  // budget. The loop of exactly 20 below it must pass.
  auto many = load("let n = 0; for (let i = 0; i < 21; i++) { try { await ctx.exec('prog'); n++; } catch (e) {} } return n;");
  EXPECT_EQ(resolve(*many), "ext.limit Limit=exec");
  auto twenty = load("for (let i = 0; i < 20; i++) await ctx.exec('prog'); return 'ok';");
  EXPECT_EQ(resolve(*twenty), "answer \"ok\"");
}

TEST_F(ScriptExec, WorkFolderAndCookieFile) {
  // The cookie link is given with spaces and an upper-case scheme on purpose, to show how it is
  // tidied before the lookup.
  auto e = load(R"js(
const a = await ctx.exec('prog', ['pwd']);
const b = await ctx.exec('prog', ['pwd']);
const c = await ctx.exec('prog', ['say', '{cookies}', 'cat', '{cookies}', 'dirmode', '{cookies}'], { cookies: ' HTTPS://Site.test/page ' });
return [a.stdoutTail, b.stdoutTail, c.stdoutTail];
)js");
  Json got = answer(*e);
  ASSERT_EQ(got.size(), 3u) << got.dump();
  const std::string dir = got[0];
  // Both runs belong to one call and share its work folder, which is removed when the call ends.
  EXPECT_EQ(got[1], dir);
  EXPECT_TRUE(dir.starts_with(work_.Path().string() + "/exec-")) << dir;
  EXPECT_FALSE(fs::exists(dir));
  std::string c = got[2];
  // The program's first line is the path that replaced {cookies}; the file's mode and content
  // follow, and the folder's mode comes last.
  const std::string file = c.substr(0, c.find('\n'));
  EXPECT_TRUE(file.starts_with(work_.Path().string() + "/cookies-")) << file;
  EXPECT_TRUE(file.ends_with("/cookies.txt")) << file;
  // Only the owner may read the cookie file, and the folder around it is closed to others too
  // (700).
  EXPECT_NE(c.find("\nmode 600\n"), std::string::npos) << c;
  EXPECT_NE(c.find("sid\tgranted"), std::string::npos) << c;
  EXPECT_TRUE(c.ends_with("\ndirmode 700")) << c;
  EXPECT_FALSE(fs::exists(fs::path(file).parent_path()));
  // One lookup serves all three placeholders of the run. The link was trimmed and its scheme
  // lowered, while the case of the host was kept.
  EXPECT_EQ(cookieLinks_, std::vector<std::string>{"https://Site.test/page"});
  EXPECT_TRUE(names().empty());

  // A folder given with the call is used and kept.
  const fs::path given = work_.Join("given");
  fs::create_directory(given);
  Input in;
  // A folder from the caller takes the place of the one a call makes for itself, and removing it
  // stays the caller's business.
  in.WorkDir = given.string();
  auto g = load("return (await ctx.exec('prog', ['pwd'])).stdoutTail;");
  EXPECT_EQ(answer(*g, in), given.string());
  EXPECT_TRUE(fs::exists(given));
}

TEST_F(ScriptExec, FilesInPlaceOfArguments) {
  // The raw literal passes its backslashes on, so it is JavaScript that turns \' into a quote and
  // \n into the line feed at the end of the file's text.
  auto e = load(R"js(
const r = await ctx.exec('prog', ['say', '{file:conf}', 'cat', '{file:conf}', 'dirmode', '{file:conf}',
                                  'say', 'a={file:two}|{file:Upper}'],
                         { files: { conf: '--add-header "X: it\'s"\n', two: '' } });
return r.stdoutTail;
)js");
  const std::string out = answer(*e);
  const std::string file = out.substr(0, out.find('\n'));
  EXPECT_TRUE(file.starts_with(work_.Path().string() + "/files-")) << out;
  EXPECT_TRUE(file.ends_with("/conf")) << out;
  const std::string dir = fs::path(file).parent_path().string();
  // The text ends with its own line feed, so "dirmode" starts a new line. Both files lie in one
  // folder, so two's path is dir + "/two", and {file:Upper} stays as written because a name has no
  // upper-case letters.
  EXPECT_EQ(out, file + "\nmode 600\n--add-header \"X: it's\"\ndirmode 700\na=" + dir + "/two|{file:Upper}");
  EXPECT_FALSE(fs::exists(dir)) << "gone once the promise settled";
  EXPECT_TRUE(names().empty());

  struct Case {
    std::string opts, args, want;
  };
  const std::string big = "'a'.repeat(" + std::to_string(kMaxFileText + 1) + ")";
  // Placeholders and files must match in both directions: a placeholder without a file and a file
  // without a placeholder are both refused. The last case names nine files, one above kMaxFiles.
  const Case refused[] = {
      {"{}", "['{file:conf}']", "exec: {file:conf} in the arguments needs the files option: { files: { conf: 'text' } }"},
      {"{ files: { conf: 'x' } }", "['say', 'x']",
       "exec: files.conf needs {file:conf} in the arguments, where the path of the file goes"},
      {"{ files: { conf: 'x' } }", "['{file:conf}', '{file:other}']",
       "exec: {file:other} in the arguments names no file of the files option"},
      {"{ files: 'x' }", "['{file:conf}']", "exec: files must be an object of texts by file name"},
      {"{ files: { conf: 5 } }", "['{file:conf}']", "exec: files.conf must be a string"},
      {"{ files: { 'a/b': 'x' } }", "['{file:conf}']",
       "exec: files: \"a/b\" is not a file name: lower-case letters and digits, in parts joined by hyphens"},
      {"{ files: { conf: " + big + " } }", "['{file:conf}']", "exec: files.conf is longer than 1048576 bytes"},
      {"{ files: { a: '', b: '', c: '', d: '', e: '', f: '', g: '', h: '', i: '' } }", "['{file:a}']",
       "exec: files: at most 8 files"},
  };
  for (const auto& c : refused) {
    // "ran" comes back only if the call was not refused, so a missing check shows up as a wrong
    // message.
    auto r = load("try { await ctx.exec('prog', " + c.args + ", " + c.opts + "); return 'ran'; } catch (e) { return e.message; }");
    EXPECT_EQ(answer(*r), c.want) << c.opts << " " << c.args;
  }
  // A refused call leaves no file folder behind.
  EXPECT_TRUE(names().empty());
}

TEST_F(ScriptExec, AReplacedProgramIsResolvedAgain) {
  auto e = load("return (await ctx.exec('stale', ['say', 'ran'])).stdoutTail;");
  EXPECT_EQ(answer(*e), "ran");
  std::lock_guard lock(programs_->mu);
  // The first path does not exist, so the host asks the program set once more and runs what it
  // gets then. The hold on the first path has to be released as well, which the next check covers.
  EXPECT_EQ(std::count(programs_->asked.begin(), programs_->asked.end(), "stale"), 2);
  EXPECT_EQ(programs_->held, 0);
}

TEST_F(ScriptExec, TheRunnersLimitIsACallLimit) {
  exec::Options o;
  o.MaxProcesses = 1;
  // Has to come before load, which hands the runner's address to the extractor.
  runner_ = exec::NewManager(o);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  exec::Spec busy;
  busy.Path = SCRIPT_PROG;
  // Takes up the only slot and never ends by itself, so the script's run finds the runner full.
  busy.Args = {"hang"};
  auto p = runner_->Run(ctx, busy);
  ASSERT_TRUE(p) << p.error().Text();
  auto e = load("try { await ctx.exec('prog'); } catch (e) { return e.message; }");
  // The script catches the rejection, but a full runner counts as a spent limit and ends the call
  // all the same.
  EXPECT_EQ(resolve(*e), "ext.limit Limit=exec");
  // Without the cancel, Wait would block for good on a program that only a signal ends.
  cancel();
  (void)(*p)->Wait();
}

TEST_F(ScriptExec, WithoutAWorkFolderTheSystemsIsUsed) {
  const fs::path sys = work_.Join("system");
  fs::create_directory(sys);
  const char* old = std::getenv("TMPDIR");
  // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", sys.c_str(), 1);
  // Cleared before load copies it; an empty folder name selects the system's temporary folder,
  // here the one TMPDIR points to.
  tmpDir_.clear();
  // "cat ." prints the mode of the working folder itself and no content, since a folder cannot be
  // read as a file.
  auto e = load("return (await ctx.exec('prog', ['pwd', 'cat', '.', 'dirmode', '{cookies}'], "
                "{ cookies: 'https://site.test/' })).stdoutTail;");
  Json got = answer(*e);
  // Restored before the checks, so a failing one cannot leave the changed variable to later tests.
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  const std::string out = got;
  EXPECT_TRUE(out.starts_with(sys.string() + "/exec-")) << out;
  EXPECT_TRUE(out.ends_with("\nmode 700\ndirmode 700")) << out;  // the work folder, the cookie folder
  EXPECT_TRUE(fs::is_empty(sys));
}

TEST_F(ScriptExec, ARunnerShutDownStopsTheProgram) {
  auto e = load("try { await ctx.exec('prog', ['hang']); return 'ended'; } catch (e) { return e.message; }");
  std::string got;
  // resolve blocks as long as the program hangs, so it runs on its own thread. It writes got,
  // which may be read only after the join.
  std::thread call([&] { got = resolve(*e); });
  // The outcome is kept and asserted after the join: a failed ASSERT returns from the test at
  // once, and destroying a thread that was not joined ends the process. Shutdown also runs either
  // way, to let the call return.
  const bool running = testing::WaitUntil([&] { return runner_->Running() == 1; }, std::chrono::seconds(60));
  runner_->Shutdown();
  call.join();
  ASSERT_TRUE(running);
  EXPECT_EQ(got, "answer \"exec: prog was stopped\"");
}

TEST_F(ScriptExec, TheEndOfTheCallStopsTheProgram) {
  auto e = load("await ctx.exec('prog', ['say', 'started', 'hang']); return 'ended';");
  Input in;
  // A positive Wall replaces the longer default for plugins with programs, so the hanging program
  // is ended after one second.
  in.Wall = std::chrono::seconds(1);
  EXPECT_EQ(resolve(*e, in), "ext.limit Limit=time");
  EXPECT_EQ(runner_->Running(), 0);
  EXPECT_TRUE(names().empty());
  std::lock_guard lock(programs_->mu);
  EXPECT_EQ(programs_->held, 0);
}

TEST(ScriptTail, KeepsWholeLinesWithinItsSize) {
  tail t(10);
  // All three lines would need 14 bytes with their line feeds; dropping the oldest whole line
  // leaves 9, within the 10 allowed.
  for (auto l : {"aaaa", "bbbb", "cccc"}) t.add(l);
  EXPECT_EQ(t.text(), "bbbb\ncccc");
  // A single line of 13 bytes is longer than the tail, so it pushes out the rest and keeps only
  // its own last 10 bytes.
  t.add("0123456789abc");
  EXPECT_EQ(t.text(), "3456789abc");
  tail u(3);
  u.add("\xC3\xA9xy");  // the cut falls inside é: what is left of it is dropped
  EXPECT_EQ(u.text(), "xy");
  // Here the cut falls between two characters: the last 3 bytes are "b" and the whole é, and
  // nothing more is dropped.
  u.add("ab\xC3\xA9");
  EXPECT_EQ(u.text(), "b\xC3\xA9");
  u.add("a\xE2\x82\xAC");
  EXPECT_EQ(u.text(), "\xE2\x82\xAC");
  // The last numbers added are 7, 8 and 9. "8\n9" takes 3 bytes, and with the 7 it would take 5,
  // above the limit of 4.
  tail many(4);
  for (int i = 0; i < 5000; i++) many.add(std::to_string(i % 10));
  EXPECT_EQ(many.text(), "8\n9");
}

}  // namespace
}  // namespace wendloft::script
