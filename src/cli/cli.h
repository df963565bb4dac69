// The wend command line: entry, dispatch, output rules and the task, settings and
// handler commands. Every command reaches the node through client::Client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "client/client.h"
#include "config/settings.h"
#include "model/extension.h"
#include "model/selection.h"
#include "platform/env.h"

namespace wendloft::cli {

// Makes a client for the node whose endpoint file lies in dir, with the client kind
// origin, and probes it; fails with "node.unreachable" when nothing answers.
using DialFunc = std::function<base::Result<std::shared_ptr<client::Client>>(
    const base::Context& ctx, const std::string& dir, std::string_view origin)>;

// How plugin packages named by a link are downloaded.
struct PackageHTTP {
  std::string CAFile{};  // certificates to trust besides the system's (empty: the system's only)
  std::chrono::seconds Timeout{120};
};

// What the caller hands Main; every field may be left empty.
struct Env {
  std::istream* Stdin = nullptr;   // empty: no input
  std::ostream* Stdout = nullptr;  // empty: std::cout
  std::ostream* Stderr = nullptr;  // empty: std::cerr
  platform::Getenv Getenv;         // empty: the process environment
  client::Client* Node = nullptr;  // a ready client, used as it is
  DialFunc Dial;                   // how connect reaches a node found by its endpoint file
  std::optional<PackageHTTP> HTTPClient;  // empty: the system's certificates, 120 s
  base::Context Context;           // empty: background
  base::Clock* Clock = nullptr;    // the clock of ext dev's watch; empty: the real clock
  std::string Version;
  std::function<std::vector<std::string>()> Languages;
};

// Runs one invocation; args leave out the program's name. The exit code.
int Main(const std::vector<std::string>& args, Env env);

// The folder in which the endpoint file is looked for: WEND_DATA_DIR, else the data
// folder of "Wendloft" ("Wendloft Dev" when WEND_DEV is "1").
base::Result<std::string> DataDir(const platform::Getenv& getenv);

// The language Main sets: LC_ALL, LC_MESSAGES, LANG (first non-empty; "en" for "C" and
// "POSIX" with any codeset), else the first
// system language the catalogs carry ("en" when none does), else "zh-CN".
std::string ChooseLanguage(const platform::Getenv& getenv,
                           const std::function<std::vector<std::string>()>& languages);

// A leading "~/" replaced by the home folder.
std::string expandHome(std::string_view path, const platform::Getenv& getenv);

// The options of one command: switches, texts, whole numbers and repeatable texts.
class OptionSet {
 public:
  OptionSet(std::string name, std::ostream& err) : name_(std::move(name)), err_(err) {}

  void Switch(const std::string& name, bool* v);
  void Text(const std::string& name, std::string* v);
  void Int(const std::string& name, std::int64_t* v);
  void List(const std::string& name, std::vector<std::string>* v);
  // Stops at these words as if they were the first positional argument.
  void StopAt(std::vector<std::string> words) { stop_ = std::move(words); }
  // Written in place of the option listing on an error (the global set's usage text).
  void SetUsage(std::function<void()> fn) { usage_ = std::move(fn); }

  // Parses options from the front of args until a non-option or "--"; false after
  // a complaint on the error stream. consumed() then holds what was read.
  bool Parse(const std::vector<std::string>& args);
  // What the last Parse consumed and what it left.
  const std::vector<std::string>& consumed() const { return consumed_; }
  const std::vector<std::string>& rest() const { return rest_; }
  bool IsSwitch(std::string_view name) const;
  void PrintOptions() const;

 private:
  enum class Kind { kSwitch, kText, kInt, kList };
  struct Opt {
    Kind kind;
    void* ptr;
  };
  bool complain(const std::string& text);

  std::string name_;
  std::ostream& err_;
  std::map<std::string, Opt, std::less<>> opts_;
  std::vector<std::string> stop_;
  std::function<void()> usage_;
  std::vector<std::string> consumed_;
  std::vector<std::string> rest_;
};

// A truth value ("1", "t", "true", "0", "F", ...) and a decimal whole number with an optional sign.
std::optional<bool> ParseTruth(std::string_view v);
std::optional<std::int64_t> ParseWhole(std::string_view v);

// Whether the consumed arguments end with "--".
bool endedByDashes(const OptionSet& set, const std::vector<std::string>& consumed);
// Options anywhere among the positional arguments; none after a parse error.
std::optional<std::vector<std::string>> parseInterspersed(OptionSet& set, const std::vector<std::string>& args);

// Aligns tab-separated cells: each column as wide as its widest cell plus two
// spaces, the last cell of a line unpadded.
class Aligner {
 public:
  void Row(const std::string& tabbed);
  void Write(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The choices that add sends, from its flags.
base::Result<model::Selection> selectionOfFlags(std::int64_t quality, const std::string& subs, bool audio, bool mp3,
                                                const std::string& kinds, const std::vector<std::string>& options);

// Changes one field of the record by its config key; the error's text is ready to print.
base::Error setKey(config::Settings& s, std::string_view key, std::string_view value,
                   const platform::Getenv& getenv);
// The config keys in listing order and their texts.
std::vector<std::pair<std::string, std::string>> settingTexts(const config::Settings& s);

// The largest plugin package taken, from a file or a link (64 MiB).
inline constexpr std::int64_t kMaxPackage = std::int64_t{64} << 20;
// The repository ID an argument of "ext install" names, when it names one and no package.
std::optional<std::string> catalogID(std::string_view arg);
// Whether a repository entry holds every search word, in any case.
bool matches(const std::vector<std::string>& words, const model::CatalogEntry& e);
// An entry's state: an update, installed, available, or the version it needs.
std::string catalogState(const model::CatalogEntry& e);

// ext dev: the watch looks at the folder every tick and waits kDevSettle after a change
// before it loads again; every 4 ticks it prints new traces, every 12 it checks that the
// node still holds the plugin.
inline constexpr std::chrono::milliseconds kDevTick{250};
inline constexpr std::chrono::milliseconds kDevSettle{100};
// One "path|size|mtime-ns" line per file of a plugin folder, walked in name order; the
// folders node_modules and .git at the top and any path ending ".wendext" are left out.
std::string TreeSignature(const std::string& dir);
// A plugin's recorded call as ext dev and ext debug print it.
std::string TraceText(const model::ExtensionTrace& t);

}  // namespace wendloft::cli
