// The settings and download-method commands: config, handlers and handler.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/run.h"
#include "i18n/i18n.h"
#include "model/option.h"

namespace wendloft::cli {
namespace {

std::string truth(bool b) { return b ? "true" : "false"; }

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

// The order here is the order in which "config get" prints. A key added here needs its branch in
// setKey too, or it can be read but not set. plugin_tools is shown as the opposite of the stored
// NoPluginTools.
std::vector<std::pair<std::string, std::string>> settingTexts(const config::Settings& s) {
  return {
      {"save_dir", s.SaveDir},
      {"max_active", std::to_string(s.MaxActive)},
      {"connections", std::to_string(s.Connections)},
      {"speed_limit", std::to_string(s.SpeedLimit)},
      {"proxy.mode", s.Proxy.Mode},
      {"proxy.url", s.Proxy.URL},
      {"classify", truth(s.Classify)},
      {"bt_port", std::to_string(s.BTPort)},
      {"seed_minutes", std::to_string(s.SeedMinutes)},
      {"trust_agents", truth(s.TrustAgents)},
      {"plugin_tools", truth(!s.NoPluginTools)},
      {"plugin_debug", truth(s.PluginDebug)},
  };
}

// Changes one field of s from its text form; an empty error means success. On failure s is left as
// it was. Ranges are not checked here: "-4" for max_active is stored in s, and it is the node's
// SetSettings that may refuse it.
base::Error setKey(config::Settings& s, std::string_view key, std::string_view value,
                   const platform::Getenv& getenv) {
  auto number = [&](std::int64_t& field) -> base::Error {
    auto n = ParseWhole(value);
    if (!n) return base::New(i18n::T("cli.not_a_number", {{"Value", std::string(value)}}));
    field = *n;
    return {};
  };
  // With inverted set, the opposite is stored: "plugin_tools false" sets NoPluginTools to true.
  auto boolean = [&](bool& field, bool inverted) -> base::Error {
    auto b = ParseTruth(value);
    if (!b) return base::New(i18n::T("cli.not_a_bool", {{"Value", std::string(value)}}));
    field = inverted ? !*b : *b;
    return {};
  };
  if (key == "save_dir") {
    std::error_code ec;
    // A relative path is resolved against the directory wend was started in, so the node receives
    // a full path. The clean-up is by text only and follows no symbolic links: with HOME=/home/u,
    // "~/dl/../x" gives "/home/u/x".
    auto abs = std::filesystem::absolute(expandHome(value, getenv), ec);
    if (ec) return base::New(ec.message());
    s.SaveDir = abs.lexically_normal().string();
    return {};
  }
  if (key == "max_active") return number(s.MaxActive);
  if (key == "connections") return number(s.Connections);
  if (key == "speed_limit") return number(s.SpeedLimit);
  if (key == "bt_port") return number(s.BTPort);
  if (key == "seed_minutes") return number(s.SeedMinutes);
  if (key == "proxy.mode") {
    s.Proxy.Mode = std::string(value);
    return {};
  }
  if (key == "proxy.url") {
    s.Proxy.URL = std::string(value);
    return {};
  }
  if (key == "classify") return boolean(s.Classify, false);
  if (key == "trust_agents") return boolean(s.TrustAgents, false);
  if (key == "plugin_tools") return boolean(s.NoPluginTools, true);
  if (key == "plugin_debug") return boolean(s.PluginDebug, false);
  return base::New(i18n::T("cli.unknown_key", {{"Key", std::string(key)}}));
}

// Both get and set start from the node's whole record. Set changes one field of that copy and
// sends all of it back, which is how the other settings keep their values.
int Run::config(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "get" && args[0] != "set")) {
    usage();
    return 1;
  }
  auto node = connect();
  if (!node) return fail(node.error());
  // A record that could not be read is never written back.
  auto read = getSettings(**node);
  if (!read) return fail(read.error());
  config::Settings s = std::move(*read);
  auto texts = settingTexts(s);
  if (args[0] == "get") {
    // Only exactly one key selects a single setting; with none or several, the whole list is
    // printed.
    if (args.size() == 2) {
      auto it = std::ranges::find(texts, args[1], &std::pair<std::string, std::string>::first);
      if (it == texts.end()) {
        errorLine(i18n::T("cli.unknown_key", {{"Key", args[1]}}));
        return 1;
      }
      if (json) {
        base::Json j = base::Json::object();
        // A single value is written as JSON text, such as "max_active": "3", while the full record
        // below keeps numbers and booleans as such.
        j[it->first] = it->second;
        out(j);
      } else {
        sout() << it->second << "\n";
      }
      return 0;
    }
    if (json) {
      out(config::ToJSON(s));
    } else {
      for (const auto& [k, v] : texts) sout() << k << " = " << v << "\n";
    }
    return 0;
  }
  if (args.size() != 3) {
    usage();
    return 1;
  }
  // A bad key or value ends here, before anything is sent. It is printed as a plain error line
  // even with --json.
  if (auto err = setKey(s, args[1], args[2], env().Getenv)) {
    errorLine(err.Text());
    return 1;
  }
  if (auto err = (*node)->SetSettings(s)) return fail(err);
  return 0;
}

// Lists the download methods that could take one link. An empty list gives exit code 3 in both
// output forms; with --json the array is still printed.
int Run::handlers(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    usage();
    return 1;
  }
  auto node = connect();
  if (!node) return fail(node.error());
  auto list = (*node)->Candidates(args[0]);
  if (json) {
    base::Json j = base::Json::array();
    for (const auto& h : list) j.push_back(model::ToJSON(h));
    out(j);
  } else {
    // Goes to the error stream, so standard output stays empty for a script that reads it.
    if (list.empty()) errorLine(i18n::T("error.handler.none"));
    for (size_t i = 0; i < list.size(); ++i) {
      // The star marks the first candidate in the node's order.
      sout() << (i == 0 ? "*" : " ") << " " << list[i].ID << "\t" << joined(list[i].Tags) << "\n";
    }
  }
  return list.empty() ? 3 : 0;
}

int Run::handler(const std::vector<std::string>& args) {
  if (args.empty()) {
    usage();
    return 1;
  }
  const std::string& sub = args[0];
  if (sub == "ls" || sub == "list") {
    if (args.size() != 1) {
      usage();
      return 1;
    }
    auto node = connect();
    if (!node) return fail(node.error());
    auto listed = listHandlers(**node);
    if (!listed) return fail(listed.error());
    auto list = std::move(*listed);
    if (json) {
      base::Json j = base::Json::array();
      for (const auto& h : list) j.push_back(model::ToJSON(h));
      out(j);
      return 0;
    }
    if (list.empty()) {
      sout() << i18n::T("cli.handler.none") << "\n";
      return 0;
    }
    Aligner a;
    a.Row(i18n::T("cli.handler.header"));
    for (const auto& h : list) {
      // Required is tested first, so a method that cannot be switched off shows that instead of a
      // plain "on".
      std::string state = h.Required  ? i18n::T("cli.handler.required")
                          : h.Enabled ? i18n::T("cli.handler.on")
                                      : i18n::T("cli.handler.off");
      // Tabs separate the cells for the Aligner. An empty cell, such as a method without tags,
      // keeps its tab so that the later columns stay in place.
      a.Row(h.Handler.ID + "\t" + h.Handler.Name + "\t" + (h.Builtin ? i18n::T("badge.official") : h.Owner) + "\t" +
            joined(h.Handler.Tags) + "\t" + state);
    }
    a.Write(sout());
    return 0;
  }
  if (sub == "enable" || sub == "disable") {
    if (args.size() < 2) {
      usage();
      return 1;
    }
    auto node = connect();
    if (!node) return fail(node.error());
    int code = 0;
    // A failure does not stop the loop: the remaining methods are still switched, and a later
    // success does not clear the exit code.
    for (size_t i = 1; i < args.size(); ++i) {
      if (auto err = (*node)->SetHandlerEnabled(args[i], sub == "enable")) code = fail(err);
    }
    return code;
  }
  usage();
  return 1;
}

}  // namespace wendloft::cli
