// The built-in browser's web engine as a module beside the program (kWebModuleFile), loaded
// at its first use, so that a program that opens no page never loads the engine's libraries.
#pragma once

#include <memory>
#include <string_view>

#include "browser/engine.h"
#include "gui/browserwin/launcher.h"

namespace wendloft::desktop {

// The module's file name, in the program's folder.
inline constexpr std::string_view kWebModuleFile = "libwendloft_web.so";
// The one symbol the module exports.
inline constexpr const char* kWebModuleEntry = "wendloft_web_module";

struct WebModule {
  const browser::WebEngine* Engine = nullptr;
  // The browser window's launcher over the parts the program filled in.
  std::shared_ptr<viewmodel::BrowserLauncher> (*NewLauncher)(const browserwin::LauncherParts& parts) = nullptr;
};

// Loads the module once; null when it cannot be loaded (logged once).
const WebModule* LoadWebModule();

// The launcher the program hands the view model: the module's, made at the first Open with
// the parts filled in here.
class LazyLauncher final : public viewmodel::BrowserLauncher, public browserwin::LauncherParts {
 public:
  void Open(const std::string& address) override;

 private:
  std::shared_ptr<viewmodel::BrowserLauncher> real_;
};

}  // namespace wendloft::desktop
