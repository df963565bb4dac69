// The plugin test harness: loads a plugin from its development folder, reads its case file
// testdata/cases.json, resolves each case's input with the plugin's rules or script and judges
// the outcome. Offline, every request of the plugin is answered by a fixture site on the
// loopback interface from the responses recorded under testdata; live, the plugin reaches the
// real sites and only the outcome's shape is judged. Engine cases run a script plugin's
// download engine against scripted exchanges.
//
// Every text the harness produces is fixed English meant for plugin authors.
//
//   auto p = exttest::Load(dir, false);
//   if (!p) fail(p.error());
//   auto results = p->RunAll(ctx, exttest::Options{});
//   auto problems = p->CheckRoutes();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tree.h"
#include "ext/manifest/manifest.h"
#include "ext/resource/resource.h"
#include "ext/sandbox/web/web.h"
#include "ext/script/jobs.h"
#include "model/selection.h"

namespace wendloft::rules {
class Rules;
}

namespace wendloft::exttest {

// The case file inside a plugin folder.
inline constexpr std::string_view kCasesFile = "testdata/cases.json";
// The most bytes of a case file read.
inline constexpr size_t kMaxCasesBytes = 16 << 20;
// The largest fixture file the route check lets through.
inline constexpr std::int64_t kMaxFixture = 102400;
// The limit of one engine case's run.
inline constexpr std::chrono::seconds kEngineLimit{30};
// Live mode: the limit of each request when Options.Timeout is not positive, and of a whole
// rules resolution.
inline constexpr std::chrono::seconds kLiveTimeout{20};
inline constexpr std::chrono::seconds kLiveBudget{30};
// The link an engine job without "url" gets.
inline constexpr std::string_view kPlaceholderURL = "https://engine.example.test/file";

using StringMap = std::map<std::string, std::string>;

// A recorded response of the fixture site.
struct Route {
  std::string File{};  // under testdata; empty: an empty body
  std::string Type{};  // Content-Type; empty: by the file's extension
  int Status = 0;      // 0: 200; 300 to 399: a redirect
  std::string Location{};
  StringMap Headers{};
};

struct Checksum {
  std::string Algo{};
  std::string Value{};
  bool operator==(const Checksum&) const = default;
};

struct Media {
  std::string Title{};
  double Duration = 0;
  std::string Uploader{};
  std::optional<std::vector<std::int64_t>> Qualities{};
  std::optional<std::vector<std::string>> Subtitles{};
  bool operator==(const Media&) const = default;
};

// A resource as a case states it. Absent maps and lists differ from empty ones.
struct Want {
  std::string URL{};
  std::string Protocol{};  // empty: "http"
  std::string Filename{};
  std::int64_t Size = 0;
  std::optional<StringMap> Header{};
  std::optional<exttest::Checksum> Checksum{};
  std::optional<StringMap> Meta{};
  std::optional<exttest::Media> Media{};
  bool Playlist = false;
  bool operator==(const Want&) const = default;
};

// The values and the default an option must offer; each checked only when present.
struct Choice {
  std::optional<std::vector<std::string>> Values{};
  std::optional<std::vector<std::string>> Default{};
};

// A resolve case.
struct Case {
  std::string Name{};
  std::string Handler{};
  std::string Input{};
  StringMap Settings{};
  std::string Platform{};
  std::map<std::string, std::vector<std::string>> Options{};
  std::vector<exttest::Want> Want{};
  std::optional<std::vector<std::string>> WantOptions{};
  std::map<std::string, Choice> WantChoices{};
  std::string Error{};
  std::string ErrorDetail{};
  std::optional<std::vector<std::string>> Requests{};
  bool Forced = false;
  bool Offline = false;
};

// Links a handler must and must not match.
struct MatchExample {
  std::vector<std::string> Yes{};
  std::vector<std::string> No{};
};

// Read and kept with the plugin; no step of the harness uses it.
struct ProgramRoute {
  std::vector<std::string> Match{};
  std::string Stdout{};
  std::string StdoutFile{};
  std::string Stderr{};
  int Code = 0;
};

// The job an engine case hands the engine. State is the JSON text of "state" when present.
struct EngineJobCase {
  std::string URL{};
  std::string Filename{};
  std::string Protocol{};
  std::string TorrentBase64{};
  std::optional<std::string> State{};
  bool DeleteFiles = false;
  std::int64_t Size = 0;
  StringMap Headers{};
};

// A scripted answer of the exchange site. BodyJSON is the JSON text of "body_json" when present.
struct Exchange {
  std::string Match{};
  std::vector<std::string> BodyContains{};
  std::vector<std::string> BodyExcludes{};
  StringMap HeaderContains{};
  int Times = 0;  // 0: any number
  bool Optional = false;
  int Status = 0;
  std::string File{};
  std::string Body{};
  std::optional<std::string> BodyJSON{};
  StringMap Headers{};
};

struct WantProgress {
  std::optional<std::int64_t> Downloaded{};
  std::optional<std::int64_t> Size{};
  std::optional<std::string> Remote{};
};

// An engine case. WantState is the JSON text of "want_state" when present.
struct EngineCase {
  std::string Name{};
  std::string Engine{};
  std::string Action{};  // empty or "start", "pause", "remove"
  StringMap Settings{};
  EngineJobCase Job{};
  std::vector<exttest::Exchange> Exchanges{};
  std::optional<std::vector<std::string>> WantRequests{};
  std::string WantRemote{};
  std::optional<std::string> WantState{};
  std::optional<exttest::WantProgress> WantProgress{};
  std::string Error{};
  std::string ErrorDetail{};
};

// The decoded case file.
struct File {
  std::map<std::string, Route> Routes{};
  std::vector<Case> Cases{};
  std::map<std::string, MatchExample> Match{};
  std::map<std::string, std::vector<ProgramRoute>> Programs{};
  std::vector<EngineCase> EngineCases{};
};

// Decodes a case file strictly: a key the format does not name, at any level, or a value of
// the wrong type fails with its path. Only the first JSON value of the bytes is read.
base::Result<File> DecodeCases(std::string_view bytes);
// The decoded testdata/cases.json of a folder.
base::Result<File> ReadCases(const std::string& dir);

// --- engines, as the harness drives them

// The script host's engine records.
using EngineJob = script::EngineJob;
using EngineProgress = script::EngineProgress;
using EngineHooks = script::EngineHooks;
using EngineResult = script::EngineResult;

// A loaded plugin's engines.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  virtual base::Result<EngineResult> RunEngineJob(const base::Context& ctx, std::string_view engine,
                                                  const EngineJob& job, const EngineHooks& hooks) = 0;
  virtual base::Error RunEngineAction(const base::Context& ctx, std::string_view engine, std::string_view action,
                                      const EngineJob& job, const EngineHooks& hooks) = 0;
  // Each "<engine>/<action>" the script declares.
  virtual std::set<std::string, std::less<>> EngineActions() const = 0;
  virtual void Close() = 0;
};

// What an engine host is loaded from.
struct EngineLoad {
  const manifest::Manifest* Manifest = nullptr;
  std::string Source{};  // the main module's text
  std::shared_ptr<web::Client> Client{};  // reaches the exchange site
  std::function<bool(std::string_view host)> Allow{};
  std::function<bool(std::string_view host, int port)> AllowAddress{};
  std::function<std::string()> Language{};
};
using EngineLoader = std::function<base::Result<std::shared_ptr<EngineHost>>(const EngineLoad& load)>;

// The engines of a script plugin as the script host runs them: an extractor loaded from the
// main module with the client, the allow rule, the address rule and the language.
EngineLoader ScriptEngines();

// --- running

struct Options {
  bool Live = false;
  // Hosts the plugin may reach; empty: the manifest's network permission.
  std::function<bool(std::string_view host)> Allow{};
  std::chrono::nanoseconds Timeout{};  // live: the limit of each request; 0 or less: 20 s
  std::vector<std::string> Exec{};     // programs a script plugin may run
  std::function<std::string()> Language{};
  bool DenyAddresses = false;  // engine cases: every address typed in settings is refused
  // Loads a script plugin's engines; empty: ScriptEngines().
  EngineLoader Engines{};
  // The clock of the engine limit; null: the real clock.
  base::Clock* Clock = nullptr;
};

// One outcome. Items, Err and Fetched are never written out.
struct Result {
  std::string Handler{};
  std::string Name{};
  std::string Status = "pass";  // "pass", "fail" or "skip"
  std::vector<std::string> Failures{};
  std::string Note{};
  std::int64_t Millis = 0;
  std::vector<std::string> Logs{};
  std::vector<resource::Item> Items{};
  base::Error Err{};
  std::vector<std::string> Fetched{};

  void Fail(std::string text);
};

struct Plugin {
  std::string Dir{};
  std::shared_ptr<const base::FileTree> FS{};
  std::shared_ptr<const manifest::Manifest> Manifest{};
  std::shared_ptr<const rules::Rules> Rules{};  // rules plugins only
  exttest::File File{};

  std::vector<Result> RunAll(const base::Context& ctx, const Options& opt) const;
  Result RunCase(const base::Context& ctx, const Case& c, const Options& opt) const;
  Result RunEngineCase(const base::Context& ctx, const EngineCase& c, const Options& opt) const;
  std::vector<Result> Matches() const;
  std::vector<std::string> CheckRoutes() const;

  // testdata/<name> of the folder through the checked join: "..", absolute names and links
  // that lead out of the folder are refused.
  base::Result<std::string> fixture(std::string_view name) const;
  // The manifest's main file through the same join.
  base::Result<std::string> mainSource() const;
};

// Loads the plugin of a folder: its manifest (the official flag lets its ID carry the
// reserved prefix), its rules for a rules plugin, and its case file.
base::Result<Plugin> Load(const std::string& dir, bool official);

// The wanted resources as text: one line of compact JSON each, with every key in order.
std::string Dump(const std::vector<Want>& wants);
// An item as a case would state it.
Want WantOf(const resource::Item& item);

// The report of a run.
struct Report {
  std::string Plugin{};
  std::string Version{};
  bool Live = false;
  std::int64_t Passed = 0;
  std::int64_t Failed = 0;
  std::int64_t Skipped = 0;
  std::vector<Result> Results{};
};
Report MakeReport(const Plugin& p, bool live, std::vector<Result> results);
// What the command line's test command runs: RunAll, then one failed outcome (handler "-",
// name "routes") for each problem of the route check, in live runs too; the report of it.
Report TestAll(const base::Context& ctx, const Plugin& p, const Options& opt);
// 1 when an outcome failed, else 0.
int ExitCode(const Report& r);
// Indented JSON of the report.
std::string ReportJSON(const Report& r);
// The report's text form between its title and summary lines (which are catalog messages of
// the command line): one line per outcome with its notes, failures and, for a failure, logs.
std::string ReportLines(const Report& r);

}  // namespace wendloft::exttest
