// What the desktop program hands the settings window's Browser Extension, Command Line and
// About panes: the browsers' native-messaging check and registration, the install of wend
// into a command folder, the version and the copyright line.
#pragma once

#include <string>

namespace wendloft::settings {
struct Page;
}

namespace wendloft::desktop {

struct PaneServices {
  // The home folder; empty: none known, so no browsers are checked.
  std::string Home{};
  // The command-line program beside the desktop program; empty when it is missing.
  std::string CLI{};
  // The browser extension's unpacked files in development builds; empty otherwise.
  std::string ExtensionDir{};
};

// Fills the page's Wend, InstallCLI, Browsers, RegisterBrowsers, ExtensionDir, Version and
// Copyright.
void fillPanes(settings::Page& page, const PaneServices& s);

// The command-line program in the "bin" folder beside the running program; empty when it
// is not there.
std::string bundledCLI();

}  // namespace wendloft::desktop
