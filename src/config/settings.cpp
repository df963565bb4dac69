#include "config/settings.h"

#include <set>

#include "base/json_codec.h"
#include "model/proxy_fields.h"

namespace wendloft::base {
template <>
struct JsonFields<config::SpeedPeriod> {
  static constexpr std::string_view kName = "SpeedPeriod";
  static auto Fields() {
    using T = config::SpeedPeriod;
    return std::tuple(Field("days", &T::Days), Field("from", &T::From), Field("to", &T::To),
                      Field("limit", &T::Limit), Field("off", &T::Off, Omit::kEmpty));
  }
};
template <>
struct JsonFields<config::ProxyRule> {
  static constexpr std::string_view kName = "ProxyRule";
  static auto Fields() {
    using T = config::ProxyRule;
    return std::tuple(Field("domain", &T::Domain), Embed(&T::Proxy));
  }
};
template <>
struct JsonFields<config::PostStep> {
  static constexpr std::string_view kName = "PostStep";
  static auto Fields() { return std::tuple(Field("id", &config::PostStep::ID), Field("on", &config::PostStep::On)); }
};
template <>
struct JsonFields<config::ExtractSettings> {
  static constexpr std::string_view kName = "ExtractSettings";
  static auto Fields() {
    return std::tuple(Field("delete_archive", &config::ExtractSettings::DeleteArchive, Omit::kEmpty));
  }
};
template <>
struct JsonFields<config::Settings> {
  static constexpr std::string_view kName = "Settings";
  static auto Fields() {
    using T = config::Settings;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(
        Field("save_dir", &T::SaveDir), Field("max_active", &T::MaxActive), Field("connections", &T::Connections),
        Field("speed_limit", &T::SpeedLimit), Field("speed_schedule", &T::SpeedSchedule, E),
        Field("proxy", &T::Proxy), Field("proxy_rules", &T::ProxyRules, E), Field("routes", &T::Routes, E),
        Field("classify", &T::Classify), Field("folders", &T::Folders, E),
        Field("verify_signatures", &T::VerifySignatures), Field("post_steps", &T::PostSteps, E),
        Field("extract", &T::Extract), Field("bt_port", &T::BTPort, E), Field("seed_minutes", &T::SeedMinutes),
        Field("trust_agents", &T::TrustAgents, E), Field("no_plugin_tools", &T::NoPluginTools, E),
        Field("plugin_debug", &T::PluginDebug, E), Field("methods", &T::Methods, E),
        Field("choices", &T::Choices, E), Field("auto_choose", &T::AutoChoose, E),
        Field("disabled_handlers", &T::DisabledHandlers, E), Field("extensions", &T::Extensions, E),
        Field("schema", &T::Schema, E));
  }
};
}  // namespace wendloft::base

namespace wendloft::config {

WL_JSON_DEFINE(SpeedPeriod)
WL_JSON_DEFINE(ProxyRule)
WL_JSON_DEFINE(PostStep)
WL_JSON_DEFINE(ExtractSettings)
WL_JSON_DEFINE(Settings)

namespace {

// Methods renamed since schema 1.
const std::map<std::string, std::string, std::less<>>& RenamedMethods() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"builtin/yt-dlp", "official.yt-dlp/video"}};
  return table;
}

std::optional<std::string> Renamed(std::string_view id) {
  const auto& table = RenamedMethods();
  if (auto it = table.find(id); it != table.end()) return it->second;
  return std::nullopt;
}

struct DefaultStep {
  std::string_view id;
  bool on;
};
constexpr DefaultStep kDefaultPlan[] = {{kStepVerify, true}, {kStepExtract, false}, {kStepClassify, true}};

}  // namespace

Settings Defaults(std::string save_dir) {
  Settings s;
  s.SaveDir = std::move(save_dir);
  s.MaxActive = 3;
  s.Connections = 0;
  s.SpeedLimit = 0;
  s.Proxy = model::Proxy{.Mode = std::string(model::kProxySystem)};
  s.BTPort = kDefaultBTPort;
  s.SeedMinutes = 30;
  s.Schema = kSchema;
  return s;
}

Settings Upgrade(Settings s) {
  if (s.Schema <= 0 && s.Connections == 8) s.Connections = 0;  // the old default of 8 becomes "smart"
  if (s.Schema < 2) {
    for (auto& [site, id] : s.Methods)
      if (auto to = Renamed(id)) id = *to;

    // Keys that a rename makes equal keep the selection already stored under the new ID.
    std::map<std::string, model::Selection> choices;
    std::vector<std::pair<std::string, model::Selection>> moved;
    for (auto& [key, sel] : s.Choices) {
      auto bar = key.find('|');
      auto to = Renamed(std::string_view(key).substr(0, bar));
      if (!to) {
        choices.emplace(key, std::move(sel));
        continue;
      }
      std::string site_part = bar == std::string::npos ? std::string() : key.substr(bar);
      moved.emplace_back(*to + site_part, std::move(sel));
    }
    for (auto& [key, sel] : moved) choices.emplace(std::move(key), std::move(sel));
    s.Choices = std::move(choices);

    std::vector<std::string> disabled;
    std::set<std::string> seen;
    for (auto& id : s.DisabledHandlers) {
      std::string next = Renamed(id).value_or(id);
      if (seen.insert(next).second) disabled.push_back(std::move(next));
    }
    s.DisabledHandlers = std::move(disabled);
  }
  s.Schema = kSchema;
  return s;
}

std::string ChoiceKey(std::string_view handler_id, std::string_view site) {
  std::string key(handler_id);
  key += '|';
  key += site;
  return key;
}

std::vector<PostStep> Settings::PostPlan() const {
  std::vector<PostStep> plan;
  auto index = [&](std::string_view id) -> std::optional<size_t> {
    for (size_t i = 0; i < plan.size(); i++)
      if (plan[i].ID == id) return i;
    return std::nullopt;
  };
  for (const auto& st : PostSteps)
    if (!st.ID.empty() && !index(st.ID)) plan.push_back(st);

  for (size_t i = 0; i < std::size(kDefaultPlan); i++) {
    if (index(kDefaultPlan[i].id)) continue;
    size_t pos = 0;  // the front when no earlier default step is in the plan
    for (size_t j = i; j-- > 0;) {
      if (auto at = index(kDefaultPlan[j].id)) {
        pos = *at + 1;
        break;
      }
    }
    plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(pos),
                PostStep{.ID = std::string(kDefaultPlan[i].id), .On = kDefaultPlan[i].on});
  }
  return plan;
}

bool Settings::PostOn(std::string_view id) const {
  for (const auto& st : PostPlan())
    if (st.ID == id) return st.On;
  return false;
}

std::optional<std::map<model::FileKind, std::string>> Settings::FoldersIfClassifying() const {
  if (!Classify) return std::nullopt;
  return Folders;
}

}  // namespace wendloft::config
