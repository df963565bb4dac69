// The checks every write of the settings goes through, in their order.
#include <set>

#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "model/option.h"
#include "model/text.h"

namespace wendloft::config {

namespace {

constexpr std::string_view kSiteBreakers = " /\t\n";

base::Error CheckCounts(const Settings& s) {
  if (s.SaveDir.empty()) return base::New("config: no folder to save to");
  if (s.MaxActive < 1 || s.MaxActive > kMaxActive)
    return base::Errorf("config: %d tasks at once, want 1 to %d", s.MaxActive, kMaxActive);
  if (s.Connections < 0 || s.Connections > kMaxConnections)
    return base::Errorf("config: %d connections, want 0 (smart) or 1 to %d", s.Connections, kMaxConnections);
  if (s.SpeedLimit < 0) return base::New("config: a negative speed limit");
  if (s.BTPort != 0 && (s.BTPort < 1024 || s.BTPort > 65535))
    return base::Errorf("config: BT port %d, want 1024 to 65535", s.BTPort);
  if (s.SeedMinutes < 0 || s.SeedMinutes > kMaxSeedMinutes)
    return base::Errorf("config: seeding %d minutes, want 0 to %d", s.SeedMinutes, kMaxSeedMinutes);
  if (s.Methods.size() > kMaxMethods)
    return base::Errorf("config: methods of %d sites, want at most %d", s.Methods.size(), kMaxMethods);
  if (s.Choices.size() > kMaxChoices)
    return base::Errorf("config: %d remembered choices, want at most %d", s.Choices.size(), kMaxChoices);
  if (s.SpeedSchedule.size() > kMaxSpeedPeriods)
    return base::Errorf("config: %d speed periods, want at most %d", s.SpeedSchedule.size(), kMaxSpeedPeriods);
  if (s.ProxyRules.size() > kMaxProxyRules)
    return base::Errorf("config: %d proxy rules, want at most %d", s.ProxyRules.size(), kMaxProxyRules);
  if (s.Routes.size() > kMaxRoutes)
    return base::Errorf("config: %d routing rules, want at most %d", s.Routes.size(), kMaxRoutes);
  if (s.DisabledHandlers.size() > kMaxDisabledHandlers)
    return base::Errorf("config: %d methods switched off, want at most %d", s.DisabledHandlers.size(),
                        kMaxDisabledHandlers);
  if (s.Extensions.size() > kMaxExtensions)
    return base::Errorf("config: settings of %d plugins, want at most %d", s.Extensions.size(), kMaxExtensions);
  return {};
}

base::Error CheckLists(const Settings& s) {
  if (s.PostSteps.size() > kMaxPostSteps)
    return base::Errorf("config: %d post-processing steps, want at most %d", s.PostSteps.size(), kMaxPostSteps);
  std::set<std::string_view> steps;
  for (const auto& st : s.PostSteps)
    if (st.ID.empty() || st.ID.size() > 100 || !steps.insert(st.ID).second)
      return base::Errorf("config: the post-processing step %q", st.ID);
  for (const auto& id : s.DisabledHandlers)
    if (id.empty() || id.size() > 200) return base::Errorf("config: the method %q switched off", id);
  for (const auto& [plugin, values] : s.Extensions) {
    if (plugin.empty() || plugin.size() > 100 || values.size() > kMaxExtensionSettings)
      return base::Errorf("config: the settings of plugin %q", plugin);
    for (const auto& [key, value] : values)
      if (key.empty() || key.size() > 40 || value.size() > 4096)
        return base::Errorf("config: the setting %q of plugin %q", key, plugin);
  }
  for (const auto& r : s.ProxyRules)
    if (base::Error e = r.Check()) return e;
  if (base::Error e = model::CheckRouteRules(s.Routes)) return base::Errorf("config: %w", e);
  for (const auto& p : s.SpeedSchedule)
    if (base::Error e = p.Check()) return e;
  return {};
}

base::Error CheckRemembered(const Settings& s) {
  for (const auto& [site, handler] : s.Methods)
    if (site.empty() || site.size() >= 254 || model::ContainsAny(site, kSiteBreakers) || handler.empty() ||
        handler.size() > 200)
      return base::Errorf("config: the method %q of site %q", handler, site);
  for (const auto& [key, sel] : s.Choices) {
    auto bar = key.find('|');
    if (bar == std::string::npos || bar == 0 || bar + 1 == key.size() || key.size() > 400 ||
        model::ContainsAny(std::string_view(key).substr(bar + 1), kSiteBreakers))
      return base::Errorf("config: the remembered choice %q", key);
    if (base::Error e = model::CheckSelection(sel)) return base::Errorf("config: the remembered choice %q: %w", key, e);
  }
  return {};
}

}  // namespace

base::Error Settings::CheckNewSaveDir() const {
  if (!base::IsAbs(SaveDir)) return base::Errorf("config: the folder to save to is not absolute: %q", SaveDir);
  if (base::Clean(SaveDir) == "/") return base::New("config: the folder to save to is the root folder");
  // A line feed or another control character would let a name pass for another and break
  // the lines it is written in (logs, the endpoint's listings).
  for (std::string_view rest = SaveDir; !rest.empty();) {
    auto [r, w] = base::DecodeRune(rest);
    rest.remove_prefix(w);
    if (r < 0x20 || (r >= 0x7f && r <= 0x9f))
      return base::Errorf("config: the folder to save to holds a control character: %q", SaveDir);
  }
  return {};
}

base::Error Settings::Validate() const {
  if (base::Error e = CheckCounts(*this)) return e;
  if (base::Error e = CheckLists(*this)) return e;
  if (base::Error e = CheckRemembered(*this)) return e;
  return CheckProxy(Proxy.Mode, Proxy.URL);
}

}  // namespace wendloft::config
