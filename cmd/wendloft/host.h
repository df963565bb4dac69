// The desktop host: the one record through which the view model, the local API and the
// start-up reach the desktop (the main, add and settings windows, Qt's dialogs, the
// clipboard and the shell).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "api/server.h"
#include "base/clock.h"
#include "client/client.h"
#include "gui/viewmodel/desktop.h"
#include "platform/dirs.h"
#include "settings_panes.h"

class QWindow;

namespace wendloft::viewmodel {
class Model;
}
namespace wendloft::settings {
struct Page;
}

namespace wendloft::desktop {

class BrowserKit;
class Metered;
class Shell;
class identities;
class siteStores;

// Whether removing the task leaves files worth deleting: a finished download, or any
// BitTorrent task, which writes its files in place before it finishes.
bool leavesFiles(const model::Task& t);
// The add window's content height for the panel's height: rounded to the nearest pixel.
int addHeight(double panel);

struct HostOptions {
  viewmodel::Model* Model = nullptr;  // outlives the host
  platform::Dirs Dirs{};
  // The node's audit of cookie imports; none on the demo service.
  std::shared_ptr<client::importAuditor> Audit{};
  // Posts a step to the main window: it runs on the GUI thread, then the window is redrawn.
  std::function<void(std::function<void()>)> Post{};
  // Makes the add window, hidden; and the settings window over the page the host filled.
  // Empty: no such window.
  std::function<QWindow*()> MakeAdd{};
  std::function<QWindow*(settings::Page&& page)> MakeSettings{};
  // Writes the diagnostics zip (off the GUI thread); its path. Empty: no export.
  std::function<base::Result<std::string>()> ExportDiagnostics{};
  // Whether the program is quitting: the add window then closes for good.
  std::function<bool()> Quitting{};
  // The program that opens files and addresses.
  std::string Opener = "xdg-open";
  // What the settings window's Browser Extension, Command Line and About panes are handed.
  PaneServices Panes{};
  // The built-in browser's kit; none without a web engine (imports are then refused and
  // the settings window gets no identities).
  std::shared_ptr<BrowserKit> Kit{};
  // The clock an import's confirmation waits on; null: the system clock.
  base::Clock* Clock = nullptr;
};

class Host final : public viewmodel::Desktop, public api::Desktop {
 public:
  explicit Host(HostOptions opts);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The main window: the owner of dialogs, and what commands bring up.
  void SetMain(QWindow* main) { main_ = main; }
  // The metered-network hold that DownloadOnMetered lifts; none: that does nothing.
  void SetMetered(Metered* hold) { metered_ = hold; }

  // --- the view model's desktop
  void CheckForUpdates() override;
  void ChooseFolder(const std::string& start, viewmodel::PathAnswer answer) override;
  void ChoosePlugin(viewmodel::PathAnswer answer) override;
  void ChooseTorrents() override;
  void ConfirmRemove(const std::vector<model::Task>& tasks, viewmodel::RemoveAnswer answer) override;
  void CopySecret(const std::string& text) override;
  void CopyText(const std::string& text) override;
  void DownloadOnMetered() override;
  void ExportDiagnostics() override;
  void ImportLinks() override;
  void OpenFile(const std::string& path) override;
  void OpenSettings() override;
  void OpenURL(const std::string& url) override;
  void ShowAddWindow() override;
  void ShowInFolder(const std::string& path) override;
  void ShowLogs() override;

  // --- the local API's desktop, from its request threads
  base::Result<model::CookieImportResult> ImportCookies(const base::Context& ctx,
                                                        const model::CookieImport& import) override;
  void Open(const model::Task& task) override;
  void Reveal(const model::Task& task) override;
  void ShowAdd(const std::string& input, const std::map<std::string, std::string>& header,
               const std::vector<model::Cookie>& cookies) override;
  void ShowBatch(const std::vector<std::string>& links, const std::map<std::string, std::string>& header,
                 const std::vector<model::Cookie>& cookies) override;

  // --- the program's own
  // Runs a command on the main window; brings the main window up unless the command opened
  // a window of its own.
  void command(std::function<void()> run);
  // Sets the titles of the add and settings windows after a change of language.
  void retitle();
  // Opens the add dialog on the text.
  void openAdd(const std::string& text);
  // A click on a notification: "done/<id>" reveals a finished task's file, "task/<id>" and
  // anything else show the main window on the downloads page.
  void showNotified(const std::string& id);
  // The add panel's content height, as a fraction of a pixel.
  void addContentHeight(double height);
  // Shows and focuses the main window.
  void showMain();
  // Posts to the main window: the Downloads page, shown and focused.
  void showDownloads();
  // Runs on every redraw of the add window: hides it once the add dialog ended.
  void redrawAdd();
  // An import's question to the user, from a request thread: posted to the main window,
  // which comes up; waits for the answer or the context's end (then the question is
  // withdrawn). The chosen identity's ID and whether the user accepted.
  std::pair<std::string, bool> confirmImport(const base::Context& ctx, std::string_view browser,
                                             std::string_view source, std::string_view site, std::size_t count);
  // The settings window's identities and sites while the kit exists; else null.
  identities* kitIdentities() const { return identities_.get(); }
  siteStores* kitSites() const { return sites_.get(); }

  // The windows while they exist; for the start-up's refresh and for tests.
  QWindow* addWindow() const { return add_; }
  QWindow* settingsWindow() const;
  bool addShown() const { return addShown_; }
  bool choosing() const { return choosing_; }
  Shell& shell() { return *shell_; }

 private:
  void post(std::function<void()> step);
  // The settings window's views of the kit, when there is one.
  void attachKit();
  // Runs the export on a thread of its own; done follows on the GUI thread.
  void exportInBackground(std::function<void(const std::string& path, base::Error err)> done);

  HostOptions opts_;
  viewmodel::Model& m_;
  QWindow* main_ = nullptr;
  Metered* metered_ = nullptr;
  std::unique_ptr<Shell> shell_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Exports under way; joined before the host goes.
  std::mutex exportsMu_;
  std::vector<std::jthread> exports_;

  mutable std::mutex mu_;  // guards settings_
  QWindow* settings_ = nullptr;

  QWindow* add_ = nullptr;
  bool addShown_ = false;
  int addHeight_ = 104;
  bool opened_ = false;
  bool choosing_ = false;

  std::shared_ptr<identities> identities_;
  std::shared_ptr<siteStores> sites_;
};

}  // namespace wendloft::desktop
