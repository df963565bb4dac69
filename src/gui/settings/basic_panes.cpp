/*
 * Takes the changes made in the basic settings panes into the Page and passes them on by one of
 * two ways. Choices such as look, language and notifications go to page.Prefs, and without it
 * their setters change nothing. The others change page.s or a field of the Page and then call
 * page.apply(). A typed proxy address is the exception, waiting on the Page until submitProxyURL
 * applies it.
 */
#include "gui/settings/basic_panes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/utf8.h"
#include "config/settings.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/option.h"

namespace wendloft::settings {

namespace {

// A number typed into a field as the whole number the record keeps; none for a value that
// is no number. The fields' ranges are far inside what the record holds.
std::optional<std::int64_t> whole(double value) {
  // Neither NaN nor an infinity has a whole number to convert to, so the callers leave the setting
  // as it was.
  if (!std::isfinite(value)) return std::nullopt;
  // Clamped before the cast, since converting a double outside the range of int64 is undefined.
  // The fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<std::int64_t>(std::trunc(std::clamp(value, -1e15, 1e15)));
}

}  // namespace

void setLook(Page& page, int at) {
  if (!page.Prefs || at < 0 || at >= static_cast<int>(std::size(looks))) return;
  page.look = at;
  page.Prefs->SetAppearance(std::string(looks[at]));
}

void setLang(Page& page, int at) {
  // The upper bound is inclusive because position 0 is an extra entry that stores an empty string;
  // languages[0] belongs to position 1, and with three languages 3 is the last valid position.
  if (!page.Prefs || at < 0 || at > static_cast<int>(std::size(languages))) return;
  page.lang = at;
  page.Prefs->SetLanguage(at == 0 ? std::string() : std::string(languages[at - 1]));
}

void setLogin(Page& page, bool on) {
  if (!page.Prefs) return;
  const bool was = page.login;
  // The switch moves first and goes back to its former value if the change is refused; the error
  // line then says why.
  page.login = on;
  if (base::Error e = page.Prefs->SetOpenAtLogin(on)) {
    page.login = was;
    page.err = present::Error(model::Errorf(model::code::kInternal, {}, e));
  }
}

void setAwake(Page& page, bool on) {
  if (!page.Prefs) return;
  page.awake = on;
  page.Prefs->SetKeepAwake(on);
}

void setNotify(Page& page, bool on) {
  if (!page.Prefs) return;
  page.notify = on;
  page.Prefs->SetNotify(on);
}

void setCapsule(Page& page, bool on) {
  if (!page.Prefs) return;
  page.capsule = on;
  page.Prefs->SetCapsule(on);
}

void setStats(Page& page, bool on) {
  if (!page.Prefs) return;
  page.stats = on;
  page.Prefs->SetAnalytics(on);
}

std::string capsuleHint(const Page& page) {
  return i18n::T(page.SystemPlaces ? "settings.capsule.hint.system" : "settings.capsule.hint");
}

std::string saveDirShown(const Page& page) { return present::Path(page.s.SaveDir, page.home()); }

void chooseSaveDir(Page& page) {
  if (!page.ChooseFolder) return;
  // The answer comes back on the UI thread through the page's Later, which drops it once
  // the window is gone.
  page.ChooseFolder(page.s.SaveDir, [p = &page](const std::string& folder) {
    // The callback keeps the address of the Page, so the Page must stay in place until the answer
    // comes.
    p->s.SaveDir = folder;
    p->apply();
  });
}

void setVerifySignatures(Page& page, bool on) {
  page.s.VerifySignatures = on;
  page.apply();
}

void setClipboard(Page& page, bool on) {
  if (!page.Prefs) return;
  page.clip = on;
  page.Prefs->SetClipboardWatch(on);
}

// Cuts at commas, trims the pieces and drops empty ones: "a.com, ,b.com" gives "a.com" and
// "b.com", and an empty text gives no sites.
std::vector<std::string> splitSites(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = base::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

void typeSites(Page& page, const std::string& text) {
  if (!page.Prefs) return;
  // The Page keeps the text as typed, so a comma or space still being typed is not lost; only the
  // split list goes to the preferences.
  page.sites = text;
  page.Prefs->SetClipboardSites(splitSites(text));
}

void setAutoChoose(Page& page, int at) {
  page.s.AutoChoose = at == 1;
  page.apply();
}

std::vector<MethodRow> methodRows(const Page& page) {
  std::vector<MethodRow> out;
  // The map keeps its sites in byte order.
  for (const auto& [site, id] : page.s.Methods) {
    // The name is looked for in three steps: the names the Page knows, then the one present
    // derives from the ID alone, and last the ID itself.
    std::string name;
    if (auto known = page.methodNames.find(id); known != page.methodNames.end()) name = known->second;
    if (name.empty()) {
      model::Handler alone;
      alone.ID = id;
      name = present::HandlerName(alone);
    }
    if (name.empty()) name = id;
    out.push_back({.Site = site, .Name = std::move(name)});
  }
  return out;
}

void forgetMethod(Page& page, const std::string& site) {
  // A site without a stored method changes nothing, so nothing is applied.
  if (page.s.Methods.erase(site) == 0) return;
  page.apply();
}

void setPluginDebug(Page& page, bool on) {
  page.s.PluginDebug = on;
  page.apply();
}

void setMaxActive(Page& page, double value) {
  auto n = whole(value);
  if (!n) return;
  page.s.MaxActive = *n;
  page.apply();
}

void setCustom(Page& page, int at) {
  page.custom = at == 1 ? 1 : 0;
  page.apply();
}

void setConns(Page& page, double value) {
  // Kept as a double on the Page, without the cut to a whole number that whole() makes; setLimitMB
  // does the same.
  if (!std::isfinite(value)) return;
  page.conns = value;
  page.apply();
}

void setLimitOn(Page& page, bool on) {
  page.limitOn = on;
  page.apply();
}

void setLimitMB(Page& page, double mb) {
  if (!std::isfinite(mb)) return;
  page.limitMB = mb;
  page.apply();
}

void setProxy(Page& page, int at) {
  if (at < 0 || at >= static_cast<int>(std::size(proxyModes))) return;
  page.proxy = at;
  // "custom" is not applied yet, as its address may still have to be typed. page.proxy has already
  // changed, so customProxy is true from now on.
  if (proxyModes[at] != "custom") page.apply();
}

bool customProxy(const Page& page) {
  return page.proxy >= 0 && page.proxy < static_cast<int>(std::size(proxyModes)) &&
         proxyModes[page.proxy] == "custom";
}

// Called while typing, so it only stores the text.
void typeProxyURL(Page& page, const std::string& text) { page.s.Proxy.URL = text; }

void submitProxyURL(Page& page) { page.apply(); }

void setMetered(Page& page, bool on) {
  if (!page.Prefs) return;
  page.metered = on;
  page.Prefs->SetMeteredPause(on);
}

// A stored 0 stands for the default port, and the field shows that port's number instead of 0.
std::int64_t btPortShown(const Page& page) { return page.s.BTPort == 0 ? config::kDefaultBTPort : page.s.BTPort; }

void setBTPort(Page& page, double value) {
  auto n = whole(value);
  if (!n) return;
  page.s.BTPort = *n;
  page.apply();
}

void setSeed(Page& page, double value) {
  auto n = whole(value);
  if (!n) return;
  page.s.SeedMinutes = *n;
  page.apply();
}

}  // namespace wendloft::settings
