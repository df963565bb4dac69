// Test support: a Desktop that records what it was asked and holds each remove confirmation
// until the test answers it, and a browser opener that records its addresses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gui/viewmodel/desktop.h"

namespace wendloft::viewmodel {

class RecordingDesktop final : public Desktop {
 public:
  // One request by the name of its method ("OpenFile", "ShowAddWindow", ...) and its text.
  struct Asked {
    std::string op{};
    std::string arg{};
    bool operator==(const Asked&) const = default;
  };
  // A removal waiting for the user.
  struct Removal {
    std::vector<std::string> ids{};
    RemoveAnswer answer{};
  };

  void CheckForUpdates() override { asked.push_back({"CheckForUpdates", ""}); }
  void ChooseFolder(const std::string&, PathAnswer) override {}
  void ChoosePlugin(PathAnswer answer) override {
    asked.push_back({"ChoosePlugin", ""});
    if (!plugin.empty()) answer(plugin);
  }
  void ChooseTorrents() override { asked.push_back({"ChooseTorrents", ""}); }
  void ConfirmRemove(const std::vector<model::Task>& tasks, RemoveAnswer answer) override {
    Removal r{.answer = std::move(answer)};
    for (const auto& t : tasks) r.ids.push_back(t.ID);
    removals.push_back(std::move(r));
  }
  void CopySecret(const std::string&) override {}
  void CopyText(const std::string& text) override { asked.push_back({"CopyText", text}); }
  void DownloadOnMetered() override {}
  void ExportDiagnostics() override { asked.push_back({"ExportDiagnostics", ""}); }
  void ImportLinks() override { asked.push_back({"ImportLinks", ""}); }
  void OpenFile(const std::string& path) override { asked.push_back({"OpenFile", path}); }
  void OpenSettings() override { asked.push_back({"OpenSettings", ""}); }
  void OpenURL(const std::string& url) override { asked.push_back({"OpenURL", url}); }
  void ShowAddWindow() override { asked.push_back({"ShowAddWindow", ""}); }
  void ShowInFolder(const std::string& path) override { asked.push_back({"ShowInFolder", path}); }
  void ShowLogs() override {}

  std::vector<Asked> asked{};
  std::vector<Removal> removals{};
  // The package file ChoosePlugin answers with; empty: the user cancels the choice.
  std::string plugin{};
};

class RecordingBrowser final : public BrowserLauncher {
 public:
  void Open(const std::string& address) override { opened.push_back(address); }
  std::vector<std::string> opened{};
};

}  // namespace wendloft::viewmodel
