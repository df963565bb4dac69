#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "diag/diag.h"

namespace wendloft::diag {

namespace {

std::string Label(std::string_view label, std::string_view value) {
  return base::Sprintf("%-11s%s\n", label, value);
}

// "none", or "key count" items from the largest count down (ties by key), "?" for an empty key.
std::string Counts(const std::map<std::string, std::int64_t>& counts) {
  if (counts.empty()) return "none";
  std::vector<std::pair<std::string, std::int64_t>> items(counts.begin(), counts.end());
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (const auto& [key, n] : items) {
    if (!out.empty()) out += ", ";
    out += base::Sprintf("%s %d", key.empty() ? std::string_view("?") : std::string_view(key), n);
  }
  return out;
}

std::string TimeText(base::Time t) {
  base::LocalTime lt = base::ToLocal(t);
  int off = lt.offset_seconds;
  const char sign = off < 0 ? '-' : '+';
  off = std::abs(off);
  return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", lt.year, lt.month, lt.day,
                       lt.hour, lt.minute, lt.second, sign, off / 3600, off / 60 % 60);
}

std::string SecretStoreText(std::string_view kind) {
  if (kind == "file") return "encrypted file (the system's credential store is unavailable)";
  if (kind == "keyring") return "the system's credential store";
  return "not told";
}

std::string PushText(const std::vector<model::PushChannel>& channels) {
  if (channels.empty()) return "none";
  std::string out;
  for (const model::PushChannel& c : channels) {
    if (!out.empty()) out += ", ";
    out += c.Kind;
    if (!c.Enabled) out += " (off)";
    if (c.Error) {
      // The failure's text is in "Detail"; an error without one shows its code.
      auto detail = c.Error->Params.find("Detail");
      std::string text = detail != c.Error->Params.end() ? detail->second.String() : c.Error->Code;
      out += base::Sprintf(" (last failed: %v)", text);
    }
  }
  return out;
}

std::string ToolLine(const model::Tool& t) {
  if (t.Path.empty()) return base::Sprintf("  %-9snone\n", t.Name);
  if (t.Managed) return base::Sprintf("  %-9s%s, the app's, %s\n", t.Name, t.Version, t.Path);
  return base::Sprintf("  %-9s%s, the system's, %s\n", t.Name,
                       t.Version.empty() ? std::string_view("?") : std::string_view(t.Version), t.Path);
}

}  // namespace

std::string Summary(std::string_view version, std::string_view system, std::string_view language,
                    Node& node, base::Time now) {
  const std::vector<model::Task> tasks = node.Tasks();
  std::map<std::string, std::int64_t> by_status, by_method, by_error;
  for (const model::Task& t : tasks) {
    by_status[t.Status]++;
    by_method[t.HandlerID]++;
    if (t.Err) by_error[t.Err->Code]++;
  }
  const model::Overview ov = node.Overview();

  std::string out = "Wendloft diagnostics\n\n";
  out += Label("Exported", TimeText(now));
  out += Label("Version", version.empty() ? std::string_view("dev") : version);
  out += Label("System", system);
  out += Label("Language", language);
  out += "\n";
  out += Label("Tasks", base::Sprintf("%d: %s", tasks.size(), Counts(by_status)));
  out += Label("Methods", Counts(by_method));
  out += Label("Errors", Counts(by_error));
  out += Label("Batches", base::Sprintf("%d", node.Batches().size()));
  out += Label("Overview", base::Sprintf("%d running, speed %d B/s, limit %d B/s", ov.Running,
                                         ov.Speed, ov.SpeedLimit));
  out += Label("Secrets", SecretStoreText(ov.SecretStore));
  out += Label("Push", PushText(node.PushChannels()));

  out += "\nTools\n";
  const std::vector<model::Tool> tools = node.Tools();
  if (tools.empty()) out += "  (not told)\n";
  for (const model::Tool& t : tools) out += ToolLine(t);

  config::Settings settings = node.Settings();
  out += base::Sprintf("\nSettings (methods chosen for %d sites, not listed)\n", settings.Methods.size());
  settings.Methods.clear();
  settings.Choices.clear();
  out += base::DumpJSON(config::ToJSON(settings), 2);
  out += "\n";
  return out;
}

}  // namespace wendloft::diag
