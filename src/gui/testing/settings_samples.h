// Test support: the desktop program's preferences and local server for the settings window's
// screens and tests, held in memory with fixed sample values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gui/settings/page.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::guitest {

class SamplePrefs final : public settings::Prefs {
 public:
  bool updater = true;
  bool analytics = true, autoUpdate = true, capsule = true, clipboard = true, awake = true, metered = true,
       notify = true, login = false;
  std::string appearance = "system", language;
  std::vector<std::string> clipSites{"example.com"};

  bool Analytics() const override { return analytics; }
  void SetAnalytics(bool on) override { analytics = on; }
  std::string Appearance() const override { return appearance; }
  void SetAppearance(const std::string& a) override { appearance = a; }
  bool Updater() const override { return updater; }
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

// The built-in browser's sites per identity, held in memory; callable from any thread. While
// held, every call waits until released (10 seconds at most); the calls are written down as
// "sites <id>", "site <id> <domain>" and "all <id>".
class SampleSites final : public settings::Sites {
 public:
  void Set(const std::string& id, std::vector<settings::Site> sites) {
    std::lock_guard lock(mu_);
    lists_[id] = std::move(sites);
  }
  // A read of the identity fails with the text; empty: it works.
  void FailRead(const std::string& id, std::string text) {
    std::lock_guard lock(mu_);
    readErr_[id] = std::move(text);
  }
  // Every clear fails with the text; empty: clears work.
  void FailClears(std::string text) {
    std::lock_guard lock(mu_);
    clearErr_ = std::move(text);
  }
  void Hold(bool on) {
    {
      std::lock_guard lock(mu_);
      held_ = on;
    }
    cv_.notify_all();
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  base::Result<std::vector<settings::Site>> SitesOf(const std::string& id) override {
    std::unique_lock lock(mu_);
    enter(lock, "sites " + id);
    if (auto e = readErr_.find(id); e != readErr_.end() && !e->second.empty()) return base::Fail(base::New(e->second));
    return lists_[id];
  }
  base::Error ClearSite(const std::string& id, const std::string& domain) override {
    std::unique_lock lock(mu_);
    enter(lock, "site " + id + " " + domain);
    if (!clearErr_.empty()) return base::New(clearErr_);
    std::erase_if(lists_[id], [&](const settings::Site& s) { return s.Domain == domain; });
    return {};
  }
  base::Error ClearAll(const std::string& id) override {
    std::unique_lock lock(mu_);
    enter(lock, "all " + id);
    if (!clearErr_.empty()) return base::New(clearErr_);
    lists_[id].clear();
    return {};
  }

 private:
  void enter(std::unique_lock<std::mutex>& lock, std::string call) {
    calls_.push_back(std::move(call));
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::map<std::string, std::vector<settings::Site>> lists_;
  std::map<std::string, std::string> readErr_;
  std::string clearErr_;
  std::vector<std::string> calls_;
};

}  // namespace wendloft::guitest
