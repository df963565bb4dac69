// What the view model and the pages ask of the desktop program, and of the built-in browser.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/task.h"

namespace wendloft::viewmodel {

// Gets a chosen path.
using PathAnswer = std::function<void(const std::string& path)>;
// Gets the user's confirmation: true when the downloaded files go too.
using RemoveAnswer = std::function<void(bool delete_files)>;

// The desktop program's services. Answers run on the UI thread, and only when the user
// picked or confirmed something: a cancelled or failed dialog calls no answer.
class Desktop {
 public:
  virtual ~Desktop();
  // Starts the program's update check.
  virtual void CheckForUpdates() = 0;
  // A folder picker opened at start; answers when exactly one folder was chosen.
  virtual void ChooseFolder(const std::string& start, PathAnswer answer) = 0;
  // A file picker for a plugin package; answers when exactly one file was chosen.
  virtual void ChoosePlugin(PathAnswer answer) = 0;
  // A file picker for torrent files, which the desktop program then adds.
  virtual void ChooseTorrents() = 0;
  // Asks to confirm removing the tasks; answers only when the user confirms.
  virtual void ConfirmRemove(const std::vector<model::Task>& tasks, RemoveAnswer answer) = 0;
  // Puts a secret text on the clipboard.
  virtual void CopySecret(const std::string& text) = 0;
  virtual void CopyText(const std::string& text) = 0;
  // Lets held downloads run on the metered network.
  virtual void DownloadOnMetered() = 0;
  virtual void ExportDiagnostics() = 0;
  // Picks files of links and opens them in the add dialog.
  virtual void ImportLinks() = 0;
  // Opens the file with the system's default program.
  virtual void OpenFile(const std::string& path) = 0;
  virtual void OpenSettings() = 0;
  // Opens the address in the system's browser.
  virtual void OpenURL(const std::string& url) = 0;
  // Shows and focuses the add window, creating it on first use.
  virtual void ShowAddWindow() = 0;
  // Shows the file or folder in the file manager.
  virtual void ShowInFolder(const std::string& path) = 0;
  // Opens the logs folder.
  virtual void ShowLogs() = 0;
};

// The desktop before the desktop host exists: nothing happens, and a removal is confirmed at
// once with the files kept.
class NoDesktop final : public Desktop {
 public:
  void CheckForUpdates() override {}
  void ChooseFolder(const std::string&, PathAnswer) override {}
  void ChoosePlugin(PathAnswer) override {}
  void ChooseTorrents() override {}
  void ConfirmRemove(const std::vector<model::Task>&, RemoveAnswer answer) override;
  void CopySecret(const std::string&) override {}
  void CopyText(const std::string&) override {}
  void DownloadOnMetered() override {}
  void ExportDiagnostics() override {}
  void ImportLinks() override {}
  void OpenFile(const std::string&) override {}
  void OpenSettings() override {}
  void OpenURL(const std::string&) override {}
  void ShowAddWindow() override {}
  void ShowInFolder(const std::string&) override {}
  void ShowLogs() override {}
};

// Opens the built-in browser window at an address.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher();
  virtual void Open(const std::string& address) = 0;
};

}  // namespace wendloft::viewmodel
