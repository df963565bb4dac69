/*
 * Turns what the page's services report into display text and carries out the panes' actions on
 * them. The services are optional pointers and callbacks in Page, so each use is preceded by a
 * check, and an absent one leaves its text empty or its action without effect. Outcomes are kept
 * in the page's own fields, such as hosts, the notes, err and exporting, where the next draw finds
 * them.
 */
#include "gui/settings/integrations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/path.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"
#include "nativehost/nativehost.h"

namespace wendloft::settings {

std::string shortCode(std::string_view code) {
  const std::size_t colon = code.rfind(':');
  const std::size_t from = colon == std::string_view::npos ? 0 : colon + 1;
  const std::string_view token = code.substr(from);
  // The subtraction of kCodeEnds below relies on this return: for a token under 8 bytes the
  // unsigned difference would wrap and substr would throw. A 21-byte token is the shortest one
  // cut; it loses its 5 middle bytes.
  if (token.size() <= kWholeToken) return std::string(code);
  std::string out(code.substr(0, from));
  out += token.substr(0, kCodeEnds);
  out += "…";
  out += token.substr(token.size() - kCodeEnds);
  return out;
}

std::string tokenHint(std::string_view token) {
  return i18n::T("settings.local.token.hint", {{"Token", std::string(token.substr(0, kTokenShown)) + "…"}});
}

IdentityMenu identityMenu(const std::vector<Identity>& options, std::string_view current) {
  IdentityMenu out{.Label = std::string(current), .Items = {}};
  for (const Identity& o : options) {
    if (o.ID == current) out.Label = o.Label;
    out.Items.push_back({.ID = o.ID, .Label = o.Label, .Checked = o.ID == current});
  }
  return out;
}

IdentityMenu identityMenu(const Page& page) {
  if (!page.Identity) return {};
  return identityMenu(page.Identity->Options(), page.Identity->Plugins());
}

void setPluginIdentity(Page& page, const std::string& id) {
  if (page.Identity) page.Identity->SetPlugins(id);
}

std::string diagnosticsNote(std::string_view path, const base::Error& err) {
  if (err) return i18n::T("settings.about.diag.failed", {{"Reason", err.Text()}});
  return i18n::T("settings.about.diag.done", {{"Name", base::Base(path)}});
}

std::vector<HostRow> hostRows(Page& page) {
  // Once page.hosts has an entry, even one that is not installed and so gives no row, Browsers is
  // not called here again.
  if (page.hosts.empty() && page.Browsers) page.hosts = page.Browsers();
  std::vector<HostRow> out;
  for (const nativehost::Status& s : page.hosts) {
    if (!s.Installed) continue;
    out.push_back({
        .Name = s.Browser.Name,
        .Hint = i18n::T(s.Browser.Family == nativehost::kFirefox ? "settings.browsers.firefox"
                                                                 : "settings.browsers.chromium"),
        .Connected = s.Registered,
        .Status = i18n::T(s.Registered ? "settings.browsers.registered" : "settings.browsers.unregistered"),
    });
  }
  return out;
}

void registerBrowsers(Page& page) {
  if (!page.RegisterBrowsers) return;
  auto [statuses, err] = page.RegisterBrowsers();
  // An empty result here makes hostRows ask Browsers again at the next draw.
  page.hosts = std::move(statuses);
  page.hostNote = err ? i18n::T("settings.browsers.register.failed", {{"Reason", err.Text()}})
                      : i18n::T("settings.browsers.register.done");
}

void installCLI(Page& page) {
  if (!page.InstallCLI) return;
  auto path = page.InstallCLI();
  page.cliNote = path ? i18n::T("settings.cli.install.done", {{"Path", *path}})
                      : i18n::T("settings.cli.install.failed", {{"Reason", path.error().Text()}});
}

std::string localProblem(const Page& page) {
  if (!page.Local) return {};
  base::Error problem = page.Local->Problem();
  if (!problem) return {};
  return i18n::T("settings.local.problem", {{"Chosen", static_cast<std::int64_t>(page.Local->ChosenPort())},
                                            {"Port", static_cast<std::int64_t>(page.Local->Port())},
                                            {"Reason", problem.Text()}});
}

void setPort(Page& page, double port) {
  if (!page.Local || !std::isfinite(port)) return;
  // Its outcome shows through Problem from the next draw on.
  (void)page.Local->SetPort(static_cast<int>(std::trunc(std::clamp(port, -1.0, 65536.0))));
}

void resetToken(Page& page) {
  if (!page.Local) return;
  auto token = page.Local->ResetToken();
  if (!token) page.err = present::Error(token.error());
}

void setAutoUpdate(Page& page, bool on) {
  if (!page.Prefs) return;
  page.update = on;
  page.Prefs->SetAutoUpdate(on);
}

bool secretsInFile(const Page& page) { return page.Client && page.Client->Overview().SecretStore == "file"; }

bool exportDiagnostics(Page& page) {
  if (page.exporting || !page.ExportDiagnostics) return false;
  // Set before the call, since without Later the callback may run done inside it; set afterwards,
  // the flag would stay true and block further exports.
  page.exporting = true;
  page.diagNote.clear();
  // The follow-up comes back through Later, which drops it once the window is gone.
  page.ExportDiagnostics([p = &page, later = page.Later](const std::string& path, base::Error err) {
    // Path and error are copied because done may run after this callback has returned. The page is
    // touched only inside done, and later is a copy taken at the start.
    auto done = [p, path, err] {
      p->exporting = false;
      p->diagNote = diagnosticsNote(path, err);
    };
    if (later) {
      later(std::move(done));
    } else {
      done();
    }
  });
  return true;
}

}  // namespace wendloft::settings
