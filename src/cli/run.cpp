// Entry, language, dispatch, output rules and the connection to the node.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/mcp.h"
#include "api/endpoint.h"
#include "base/path.h"
#include "cli/run.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "nativehost/nativehost.h"
#include "platform/dirs.h"

namespace wendloft::cli {

namespace {

// The codes that mean the input itself could not be used; fail() turns them into exit code 3.
bool isResolveCode(std::string_view code) {
  return code == model::code::kInputEmpty || code == model::code::kHandlerNone ||
         code == model::code::kBTBadTorrent;
}

}  // namespace

std::string statusText(std::string_view status) { return i18n::T("status." + std::string(status)); }

// The first non-empty variable of LC_ALL, LC_MESSAGES and LANG decides alone, and the system's
// language list is asked only when all three are empty. The value of a variable is returned as it
// stands, while a listed tag is returned as its matched language.
std::string ChooseLanguage(const platform::Getenv& getenv,
                           const std::function<std::vector<std::string>()>& languages) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = getenv(name);
    // "C" and "POSIX" ask for no translation: the program's own English.
    if (!v.empty()) return platform::Untranslated(v) ? "en" : v;
  }
  if (languages) {
    auto tags = languages();
    if (!tags.empty()) {
      for (const auto& tag : tags) {
        // The matcher falls back to the source language; only a real match counts.
        std::string m = i18n::MatchLanguage(tag);
        std::string lower;
        for (char c : tag) lower += static_cast<char>(c == '_' ? '-' : std::tolower(static_cast<unsigned char>(c)));
        std::string mlower;
        for (char c : m) mlower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string lang = mlower.substr(0, mlower.find('-'));
        // A match other than the source language is real. If it is the source language, the tag
        // must share its primary part to count: "en_GB" is lowered to "en-gb", and its "en" equals
        // that of a match "en". A tag of another language that merely fell back is skipped, and
        // the next tag gets its turn.
        if (m != i18n::kSourceLanguage || lower.substr(0, lower.find('-')) == lang) return m;
      }
      return "en";
    }
  }
  return std::string(i18n::kSourceLanguage);
}

// Only a leading "~/" is expanded: with HOME=/home/u, "~/dl" becomes "/home/u/dl". A bare "~",
// "~name/x" and a path with no HOME set come back unchanged.
std::string expandHome(std::string_view path, const platform::Getenv& getenv) {
  if (!path.starts_with("~/")) return std::string(path);
  std::string home = getenv("HOME");
  if (home.empty()) return std::string(path);
  return base::Join(home, path.substr(2));
}

// WEND_DATA_DIR wins outright, so WEND_DEV matters only when it is empty. A development run gets
// its own directory and does not meet the data of the normal one.
base::Result<std::string> DataDir(const platform::Getenv& getenv) {
  std::string dir = getenv("WEND_DATA_DIR");
  if (!dir.empty()) return dir;
  const std::string app = getenv("WEND_DEV") == "1" ? "Wendloft Dev" : "Wendloft";
  auto dirs = platform::DefaultDirs(app, getenv);
  if (!dirs) return base::Fail(dirs.error());
  return dirs->Data;
}

// Fills the members that sout(), serr() and DataDir use without a check. Stdin, Clock, Node and
// Dial may stay empty; the code that uses them tests for that.
Run::Run(Env env) : env_(std::move(env)) {
  if (!env_.Getenv) env_.Getenv = platform::ProcessEnv;
  if (!env_.Stdout) env_.Stdout = &std::cout;
  if (!env_.Stderr) env_.Stderr = &std::cerr;
}

void Run::usage() { serr() << i18n::T("cli.usage"); }

void Run::errorLine(std::string_view text) { serr() << "wend: " << text << "\n"; }

void Run::out(const base::Json& j) { sout() << base::DumpJSON(j, 2) << "\n"; }

int Run::fail(const base::Error& err) {
  // An error without a code is reported as an internal one, so the JSON record and the text below
  // have a code to work with.
  auto coded = model::Coded(err).value_or(model::Error{.Code = std::string(model::code::kInternal)});
  if (json) {
    base::Json j = base::Json::object();
    j["error"] = model::ToJSON(coded);
    out(j);
  } else {
    std::string text = model::ErrorText(coded);
    // A refused request may say what was wrong with it (a body over the node's limit).
    if (auto detail = coded.Params.find("Detail");
        coded.Code == model::code::kAPIBadRequest && detail != coded.Params.end() && !detail->second.String().empty()) {
      text += ": " + detail->second.String();
    }
    errorLine(text);
  }
  // The exit code depends on the error code alone and is the same with and without --json.
  return isResolveCode(coded.Code) ? 3 : 1;
}

base::Result<client::Client*> Run::connect() { return connect(env_.Context); }

base::Result<client::Client*> Run::connect(const base::Context& ctx) {
  // node_ is set only on success, so a failed attempt leaves nothing behind and the next call
  // starts over.
  if (node_) return node_;
  // A client handed in by the caller is borrowed: owned_ stays empty, and the caller must keep it
  // alive for the whole run.
  if (env_.Node) return node_ = env_.Node;
  auto dir = DataDir(env_.Getenv);
  if (!dir) return base::Fail(model::Errorf(model::code::kNodeUnreachable, {}, dir.error()));
  // Without an endpoint file nothing can be running; nothing is ever started.
  if (auto ep = api::ReadLiveEndpoint(*dir); !ep) {
    return base::Fail(model::Errorf(model::code::kNodeUnreachable, {}, ep.error()));
  }
  if (!env_.Dial) return base::Fail(base::New("cli: no remote client in this build"));
  auto c = env_.Dial(ctx, *dir, origin);
  if (!c) {
    // Made anew without parameters, with the dialer's error kept as the cause, so that it reads
    // the same as the two unreachable cases above. Errors with other codes pass through unchanged.
    if (model::HasCode(c.error(), model::code::kNodeUnreachable)) {
      return base::Fail(model::Errorf(model::code::kNodeUnreachable, {}, c.error()));
    }
    return base::Fail(c.error());
  }
  // owned_ keeps the dialed client alive, and node_ is only a view of it.
  owned_ = std::move(*c);
  return node_ = owned_.get();
}

int Run::Dispatch(const std::vector<std::string>& args) {
  OptionSet global("wend", serr());
  global.Switch("json", &json);
  // These stay in rest() as the first word, where the command branches below handle them.
  global.StopAt({"-h", "--help", "-v", "--version"});
  global.SetUsage([this] { usage(); });
  if (!global.Parse(args)) return 1;
  std::vector<std::string> rest = global.rest();
  if (rest.empty()) {
    usage();
    return 1;
  }
  const std::string cmd = rest.front();
  std::vector<std::string> cargs(rest.begin() + 1, rest.end());
  if (cmd == "add") return add(cargs);
  if (cmd == "ls" || cmd == "list") return ls(cargs);
  if (cmd == "status") return status(cargs);
  if (cmd == "pause" || cmd == "resume" || cmd == "rm" || cmd == "confirm") return control(cmd, cargs);
  if (cmd == "handlers") return handlers(cargs);
  if (cmd == "config") return config(cargs);
  if (cmd == "handler") return handler(cargs);
  if (cmd == "ext") return ext(cargs);
  // The AI tool commands (cli/mcp.cpp, cli/skill.cpp).
  if (cmd == "mcp") return cli::mcp(*this, cargs);
  if (cmd == "skill") return cli::skill(*this, cargs);
  if (cmd == "help" || cmd == "-h" || cmd == "--help") {
    usage();
    return 0;
  }
  if (cmd == "version" || cmd == "-v" || cmd == "--version") {
    sout() << "wend " << (env_.Version.empty() ? "dev" : env_.Version) << "\n";
    return 0;
  }
  errorLine(i18n::T("cli.unknown_command", {{"Command", cmd}}));
  usage();
  return 1;
}

int Main(const std::vector<std::string>& args, Env env) {
  // Needed before Run's constructor could set the same default, because ChooseLanguage calls it on
  // the next line.
  if (!env.Getenv) env.Getenv = platform::ProcessEnv;
  // The language is set before the Run exists, so the usage text and the errors are already
  // translated. It must also come before env is moved from.
  i18n::SetLanguage(ChooseLanguage(env.Getenv, env.Languages));
  Run r(std::move(env));
  // A browser's start comes before any option.
  if (nativehost::Invoked(args) || (!args.empty() && args[0] == "native-host")) return r.native();
  return r.Dispatch(args);
}

}  // namespace wendloft::cli
