// The settings window's view of the desktop program: its preferences and its local server
// behind the page's interfaces, one accessor for one.
#pragma once

#include <memory>

#include "gui/settings/page.h"
#include "local_server.h"
#include "prefs.h"

namespace wendloft::desktop {

// Keeps no copy of any value: each call goes straight to the shared preferences, so a change made
// elsewhere shows at the page's next read.
class PrefsLink final : public settings::Prefs {
 public:
  // The parameter's type is qualified because a plain Prefs inside this class means the base,
  // settings::Prefs.
  explicit PrefsLink(std::shared_ptr<desktop::Prefs> p) : p_(std::move(p)) {}
  bool Analytics() const override { return p_->Analytics(); }
  void SetAnalytics(bool on) override { p_->SetAnalytics(on); }
  std::string Appearance() const override { return p_->Appearance(); }
  void SetAppearance(const std::string& a) override { p_->SetAppearance(a); }
  // Has no setter here, so the page can read this value but not change it.
  bool Updater() const override { return p_->Updater(); }
  bool AutoUpdate() const override { return p_->AutoUpdate(); }
  void SetAutoUpdate(bool on) override { p_->SetAutoUpdate(on); }
  bool Capsule() const override { return p_->Capsule(); }
  void SetCapsule(bool on) override { p_->SetCapsule(on); }
  std::vector<std::string> ClipboardSites() const override { return p_->ClipboardSites(); }
  void SetClipboardSites(const std::vector<std::string>& s) override { p_->SetClipboardSites(s); }
  bool ClipboardWatch() const override { return p_->ClipboardWatch(); }
  void SetClipboardWatch(bool on) override { p_->SetClipboardWatch(on); }
  bool KeepAwake() const override { return p_->KeepAwake(); }
  void SetKeepAwake(bool on) override { p_->SetKeepAwake(on); }
  std::string Language() const override { return p_->Language(); }
  void SetLanguage(const std::string& tag) override { p_->SetLanguage(tag); }
  bool MeteredPause() const override { return p_->MeteredPause(); }
  void SetMeteredPause(bool on) override { p_->SetMeteredPause(on); }
  bool Notify() const override { return p_->Notify(); }
  void SetNotify(bool on) override { p_->SetNotify(on); }
  bool OpenAtLogin() const override { return p_->OpenAtLogin(); }
  // The one setter of this class that can report failure; the error goes back to the page
  // unchanged.
  base::Error SetOpenAtLogin(bool on) override { return p_->SetOpenAtLogin(on); }

 private:
  // Shared ownership keeps the preferences alive for as long as the link exists.
  std::shared_ptr<desktop::Prefs> p_;
};

// Borrows the server without owning it, so the link must be gone, and no page may still use it,
// before the server is destroyed.
class LocalLink final : public settings::LocalServer {
 public:
  explicit LocalLink(Local& l) : l_(l) {}
  int Port() const override { return l_.Port(); }
  int ChosenPort() const override { return l_.ChosenPort(); }
  base::Error SetPort(int port) override { return l_.SetPort(port); }
  base::Error Problem() const override { return l_.Problem(); }
  std::string Token() const override { return l_.Token(); }
  // Passes on either the new token or the error, as the server gave it.
  base::Result<std::string> ResetToken() override { return l_.ResetToken(); }
  std::string ConnectionCode() const override { return l_.ConnectionCode(); }
  bool MCPEnabled() const override { return l_.MCPEnabled(); }
  void SetMCPEnabled(bool on) override { l_.SetMCPEnabled(on); }
  std::string MCPURL() const override { return l_.MCPURL(); }
  std::string MCPToken() const override { return l_.MCPToken(); }
  base::Result<std::string> ResetMCPToken() override { return l_.ResetMCPToken(); }

 private:
  // A reference does not take on the constness of the methods above, so they may also call
  // non-const methods of the server.
  Local& l_;
};

}  // namespace wendloft::desktop
