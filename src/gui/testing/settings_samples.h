// Test support: the desktop program's preferences and local server for the settings window's
// screens and tests, held in memory with fixed sample values.
#pragma once

#include <string>
#include <vector>

#include "gui/settings/page.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::guitest {

class SamplePrefs final : public settings::Prefs {
 public:
  bool analytics = true, autoUpdate = true, capsule = true, clipboard = true, awake = true, metered = true,
       notify = true, login = false;
  std::string appearance = "system", language;
  std::vector<std::string> clipSites{"example.com"};

  bool Analytics() const override { return analytics; }
  void SetAnalytics(bool on) override { analytics = on; }
  std::string Appearance() const override { return appearance; }
  void SetAppearance(const std::string& a) override { appearance = a; }
  bool AutoUpdate() const override { return autoUpdate; }
  void SetAutoUpdate(bool on) override { autoUpdate = on; }
  bool Capsule() const override { return capsule; }
  void SetCapsule(bool on) override { capsule = on; }
  std::vector<std::string> ClipboardSites() const override { return clipSites; }
  void SetClipboardSites(const std::vector<std::string>& s) override { clipSites = s; }
  bool ClipboardWatch() const override { return clipboard; }
  void SetClipboardWatch(bool on) override { clipboard = on; }
  bool KeepAwake() const override { return awake; }
  void SetKeepAwake(bool on) override { awake = on; }
  std::string Language() const override { return language; }
  void SetLanguage(const std::string& tag) override { language = tag; }
  bool MeteredPause() const override { return metered; }
  void SetMeteredPause(bool on) override { metered = on; }
  bool Notify() const override { return notify; }
  void SetNotify(bool on) override { notify = on; }
  bool OpenAtLogin() const override { return login; }
  base::Error SetOpenAtLogin(bool on) override {
    login = on;
    return {};
  }
};

class SampleLocal final : public settings::LocalServer {
 public:
  int port = 51770;
  std::string token = "3f9a1c0e5b7d2468";
  std::string mcpToken = "8c2e4a6b0d1f3579";
  bool mcp = true;

  // The preferred port when the server listens on another; 0 when it listens on it.
  int chosen = 0;
  base::Error problem{};

  int Port() const override { return port; }
  int ChosenPort() const override { return chosen != 0 ? chosen : port; }
  base::Error SetPort(int p) override {
    if (p < 1024 || p > 65535) return model::Errorf(model::code::kSettingsInvalid);
    port = p;
    chosen = 0;
    problem = {};
    return {};
  }
  base::Error Problem() const override { return problem; }
  std::string Token() const override { return token; }
  // The next token: the last one's first character moved to its end.
  base::Result<std::string> ResetToken() override {
    return token = token.empty() ? std::string("0") : token.substr(1) + token.front();
  }
  std::string ConnectionCode() const override { return "wendloft:" + std::to_string(port) + ":" + token; }
  bool MCPEnabled() const override { return mcp; }
  void SetMCPEnabled(bool on) override { mcp = on; }
  std::string MCPURL() const override { return mcp ? "http://127.0.0.1:" + std::to_string(port) + "/mcp" : ""; }
  std::string MCPToken() const override { return mcpToken; }
  base::Result<std::string> ResetMCPToken() override { return mcpToken = "b" + mcpToken.substr(1); }
};

// The built-in browser's identities: the default one and "Work".
class SampleIdentities final : public settings::Identities {
 public:
  std::vector<settings::Identity> options{{"default", "Default"}, {"work", "Work"}};
  std::string current = "default";

  std::vector<settings::Identity> Options() const override { return options; }
  std::string Plugins() const override { return current; }
  void SetPlugins(const std::string& id) override {
    current = "default";
    for (const auto& o : options) {
      if (o.ID == id) current = id;
    }
  }
};

}  // namespace wendloft::guitest
