// The settings window's page record: the services the desktop program hands in, a working
// copy of the node's settings with the drafts of the shell's controls, loading and writing
// back, and the sidebar's panes. Qt-free; everything runs on the settings window's UI
// thread. There is no constructor: the desktop program fills the record when it opens the
// window, and each opening after a close makes a new page.
//
//   settings::Page page{.Client = node.get(), .Prefs = &prefs, .Later = post};
//   page.prepare();            // loads once, picks the first pane
//   page.limitOn = true;       // a control edits a draft ...
//   page.apply();              // ... and writes the settings at once
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/client.h"
#include "config/settings.h"
#include "gui/settings/proxy_rules.h"
#include "gui/settings/sites_pane.h"
#include "gui/settings/routes_pane.h"
#include "gui/settings/push_pane.h"
#include "nativehost/nativehost.h"
#include "skill/skill.h"

namespace wendloft::settings {

// One browser identity as offered to the user.
struct Identity {
  std::string ID;
  std::string Label;
  bool operator==(const Identity&) const = default;
};

// The desktop program's preferences. Getters give the current value; setters store it in
// the preferences file at once and put it into effect.
class Prefs {
 public:
  virtual ~Prefs() = default;
  virtual bool Analytics() const = 0;
  virtual void SetAnalytics(bool on) = 0;
  virtual std::string Appearance() const = 0;  // "system", "light" or "dark"
  virtual void SetAppearance(const std::string& appearance) = 0;
  // Whether an updater checks for new versions here; without one (where the system's
  // package manager updates the program) there is no automatic check to switch.
  virtual bool Updater() const = 0;
  virtual bool AutoUpdate() const = 0;
  virtual void SetAutoUpdate(bool on) = 0;
  virtual bool Capsule() const = 0;
  virtual void SetCapsule(bool on) = 0;
  virtual std::vector<std::string> ClipboardSites() const = 0;
  virtual void SetClipboardSites(const std::vector<std::string>& sites) = 0;
  virtual bool ClipboardWatch() const = 0;
  virtual void SetClipboardWatch(bool on) = 0;
  virtual bool KeepAwake() const = 0;
  virtual void SetKeepAwake(bool on) = 0;
  // "" follows the system; setting it changes the program's language.
  virtual std::string Language() const = 0;
  virtual void SetLanguage(const std::string& tag) = 0;
  virtual bool MeteredPause() const = 0;
  virtual void SetMeteredPause(bool on) = 0;
  virtual bool Notify() const = 0;
  virtual void SetNotify(bool on) = 0;
  virtual bool OpenAtLogin() const = 0;
  virtual base::Error SetOpenAtLogin(bool on) = 0;
};

// The local server's controls.
class LocalServer {
 public:
  virtual ~LocalServer() = default;
  // The port listened on now.
  virtual int Port() const = 0;
  // The preferred port (51770 when none is set).
  virtual int ChosenPort() const = 0;
  // Outside 1024..65535: "settings.invalid"; else stores it, restarts on it and gives Problem.
  virtual base::Error SetPort(int port) = 0;
  // Why the server does not listen on the chosen port, or none.
  virtual base::Error Problem() const = 0;
  virtual std::string Token() const = 0;
  // A new API token in force; when it cannot be stored the old one stays and the error is given.
  virtual base::Result<std::string> ResetToken() = 0;
  // "wendloft:<port>:<token>".
  virtual std::string ConnectionCode() const = 0;
  virtual bool MCPEnabled() const = 0;
  virtual void SetMCPEnabled(bool on) = 0;
  // The MCP address while MCP over HTTP is on, else empty.
  virtual std::string MCPURL() const = 0;
  virtual std::string MCPToken() const = 0;
  virtual base::Result<std::string> ResetMCPToken() = 0;
};

// The built-in browser's identities.
class Identities {
 public:
  virtual ~Identities() = default;
  // Every identity in the browser's order.
  virtual std::vector<Identity> Options() const = 0;
  // The identity whose cookies plugins may be granted; "default" when the stored one is gone.
  virtual std::string Plugins() const = 0;
  // An unknown ID stores "default".
  virtual void SetPlugins(const std::string& id) = 0;
};

using Step = std::function<void()>;

// The pane tables, fixed and in order.
inline constexpr std::string_view proxyModes[] = {"system", "none", "custom"};
inline constexpr std::string_view ruleModes[] = {"none", "system", "custom"};
inline constexpr std::string_view looks[] = {"system", "light", "dark"};
inline constexpr std::string_view languages[] = {"zh-CN", "en"};

// One section of the sidebar: its title key, then its pane IDs in order (an empty title for
// the foot list).
struct NavSection {
  std::string Title;
  std::vector<std::string> Panes;
  bool operator==(const NavSection&) const = default;
};

struct Page;

// The steps the panes add to the shell; each pane's own files fill its hook, an empty one
// does nothing.
struct PaneHooks {
  // Load, after the connections: the proxy rule drafts from the page's copy.
  std::function<void(Page&)> loadRules{loadRuleDrafts};
  // Load and entering "routes": the download rule drafts.
  std::function<void(Page&)> loadRoutes{settings::loadRoutes};
  // Entering "sites" and "push".
  std::function<void(Page&)> enterSites{settings::enterSites};
  std::function<void(Page&)> enterPush{settings::enterPush};
  // apply: the proxy rules of the drafts; empty keeps the page's copy.
  std::function<std::vector<config::ProxyRule>(const Page&)> proxyRules{settings::proxyRules};
};

struct Page {
  // --- filled by the desktop program; only Client is required.
  client::Client* Client = nullptr;
  settings::Prefs* Prefs = nullptr;
  // Shows a folder picker at the start folder; done runs on the UI thread with the one
  // folder chosen, never on a cancel.
  std::function<void(const std::string& start, std::function<void(const std::string&)> done)> ChooseFolder{};
  std::function<base::Result<std::string>()> InstallCLI{};
  std::string Wend{};
  std::string Home{};
  std::function<std::vector<nativehost::Status>()> Browsers{};
  std::function<std::pair<std::vector<nativehost::Status>, base::Error>()> RegisterBrowsers{};
  std::string ExtensionDir{};
  Identities* Identity = nullptr;
  settings::Sites* Sites = nullptr;
  bool SystemPlaces = false;
  LocalServer* Local = nullptr;
  std::function<void(const std::string&)> CopyText{};
  std::string Version{};
  std::string Copyright{};
  std::function<void()> CheckForUpdates{};
  std::function<void()> ShowLogs{};
  std::function<void(std::function<void(const std::string& path, base::Error err)> done)> ExportDiagnostics{};
  // Runs a step on the UI thread and redraws the window; dropped once the window is gone.
  std::function<void(Step)> Later{};
  std::string Pane{};

  // --- the drafts of the shell's controls
  config::Settings s{};
  bool loaded = false;
  std::string err{};
  std::map<std::string, std::string> methodNames{};
  bool limitOn = false;
  double limitMB = 0;
  int proxy = 0;
  int custom = 0;
  double conns = 0;
  bool login = false, update = false, notify = false, awake = false, clip = false, capsule = false, metered = false,
       stats = false;
  std::string sites{};
  int look = 0;
  int lang = 0;
  // The Browser Extension, Command Line and About panes (integrations.h).
  std::vector<nativehost::Status> hosts{};
  std::string hostNote{}, cliNote{}, diagNote{};
  bool exporting = false;
  std::string shown{};
  // The AI Tools pane (ai_pane.h): the view shown (0 Skill, 1 MCP), the agents' skill
  // states (empty until first read) and each agent's last install failure.
  int aiWay = 0;
  std::vector<skill::State> skillStates{};
  std::map<std::string, std::string> skillNote{};
  // The proxy rule drafts, and whether the last one was just added (its domain takes the
  // focus once).
  std::vector<ruleDraft> rules{};
  bool ruleAdded = false;
  // The rules the drafts stood for when they were last made: a write takes the drafts' list
  // only when it differs from this one, so a list the user did not edit is never written.
  std::vector<config::ProxyRule> ruleBase{};
  // The Sites & Authorizations pane (sites_pane.h).
  sitesState auth{};
  // The download rules pane (routes_pane.h): one draft per rule of s.Routes, the engines
  // last loaded, and whether the last rule was just added (its name takes the focus once).
  std::vector<routeDraft> routes{};
  std::vector<model::EngineInfo> engines{};
  bool routeAdded = false;
  // The push channels pane and its editors (push_pane.h).
  pushState push{};
  PaneHooks hooks{};

  // Fills the drafts from the node and the preferences.
  void Load();
  // Writes the page's copy to the node, changing only what the page changed; sets or
  // clears err.
  void apply();
  // The first draw's steps: loads once, and gives Pane its default when it has none or
  // names a pane that is not offered.
  void prepare();
  // Entering the current pane: runs its entry step once per change of Pane.
  void enter();
  // The sidebar: three titled sections, then the foot list.
  std::vector<NavSection> sections() const;
  // Whether the pane has a body (an unknown ID shows none).
  static bool known(std::string_view pane);
  // Runs job off the UI thread and its follow-up on it (both at once without Later).
  void later(std::function<Step()> job);
  // Home, or the user's home folder; empty when it cannot be found.
  std::string home() const;

  // The record as last read or written: what the next write compares against.
  config::Settings last{};

 private:
  // Fills the shell's node drafts from a record.
  void fillLimit(const config::Settings& from);
  void fillConnections(const config::Settings& from);
  void fillProxy(const config::Settings& from);
};

// The pane's title text ("Downloads" for an unknown ID).
std::string paneTitle(std::string_view pane);
// The key of a pane's title.
std::string paneTitleKey(std::string_view pane);

// The record to write: fresh (the node's settings now) with the fields that mine changed
// from last. Lists and Folders go whole, Methods site by site; Choices, DisabledHandlers
// and Extensions stay the node's.
config::Settings merge(const config::Settings& last, const config::Settings& mine, const config::Settings& fresh);

}  // namespace wendloft::settings
