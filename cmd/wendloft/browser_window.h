// What the desktop program hands the built-in browser window: its preferences and the
// desktop host's clipboard, system browser, settings window and Downloads page.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "gui/browserwin/launcher.h"
#include "gui/viewmodel/viewmodel.h"
#include "host.h"
#include "prefs.h"
#include "web_module.h"

namespace wendloft::desktop {

// Offers the browser window just the two preferences it needs. Nothing is cached here, so each
// read sees the current value, and the shared pointer keeps the preferences alive as long as this
// object.
class BrowserPrefs final : public browserwin::Prefs {
 public:
  explicit BrowserPrefs(std::shared_ptr<desktop::Prefs> p) : p_(std::move(p)) {}
  bool BrowserPanel() const override { return p_->BrowserPanel(); }
  std::string BrowserProfile() const override { return p_->BrowserProfile(); }
  void SetBrowserPanel(bool on) override { p_->SetBrowserPanel(on); }
  void SetBrowserProfile(const std::string& id) override { p_->SetBrowserProfile(id); }

 private:
  std::shared_ptr<desktop::Prefs> p_;
};

// Passes the window's requests on to the desktop host. It holds only a reference, so the host must
// outlive it.
class BrowserHost final : public browserwin::Host {
 public:
  explicit BrowserHost(desktop::Host& host) : host_(host) {}
  void CopyText(const std::string& text) override { host_.CopyText(text); }
  void OpenExternal(const std::string& url) override { host_.OpenURL(url); }
  void OpenSettings() override { host_.OpenSettings(); }
  void ShowDownloads() override { host_.showDownloads(); }

 private:
  desktop::Host& host_;
};

// The built-in browser's launcher with its links, made when the browser kit exists; the web
// engine is loaded when the window first opens.
struct BrowserWindow {
  // The launcher holds plain pointers to the two objects above it. Members are destroyed in
  // reverse order, so this struct lets go of the launcher first; anyone else sharing the launcher
  // must not use it after the struct is gone.
  std::unique_ptr<BrowserPrefs> prefs;
  std::unique_ptr<BrowserHost> host;
  std::shared_ptr<LazyLauncher> launcher;
};

// The host and the QML engine are kept by address and must outlive the result.
inline std::unique_ptr<BrowserWindow> newBrowserWindow(std::shared_ptr<desktop::Prefs> prefs, desktop::Host& host,
                                                       QQmlEngine& engine,
                                                       std::shared_ptr<browser::Profiles> profiles,
                                                       std::shared_ptr<browser::Sessions> sessions,
                                                       std::function<void(QQuickView&)> remember, bool offscreen) {
  auto b = std::make_unique<BrowserWindow>();
  b->prefs = std::make_unique<BrowserPrefs>(std::move(prefs));
  b->host = std::make_unique<BrowserHost>(host);
  b->launcher = std::make_shared<LazyLauncher>();
  // These addresses stay valid when the returned struct is handed on, since both objects live on
  // the heap.
  b->launcher->Host = b->host.get();
  b->launcher->Prefs = b->prefs.get();
  b->launcher->Profiles = std::move(profiles);
  b->launcher->Sessions = std::move(sessions);
  b->launcher->Engine = &engine;
  b->launcher->Remember = std::move(remember);
  // A message box waits for someone to close it, so an offscreen run leaves Alert unset.
  if (!offscreen) {
    b->launcher->Alert = [](const std::string& title, const std::string& text) {
      QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
    };
  }
  return b;
}

}  // namespace wendloft::desktop
