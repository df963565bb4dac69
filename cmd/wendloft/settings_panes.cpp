/*
 * Connects the settings page's integration panes to the functions that do their work. The closures
 * copy the paths they need, so the page may outlive the PaneServices it was filled from.
 */
#include "settings_panes.h"

#include "gui/settings/page.h"
#include "identity.h"
#include "wendloft/version.h"

namespace wendloft::desktop {

namespace {
// Turns an empty path into ErrNoCLI, so the browser functions receive the reason instead of an
// empty path.
base::Result<std::string> cli(const std::string& path) {
  if (path.empty()) return base::Fail(ErrNoCLI);
  return path;
}
}  // namespace

void fillPanes(settings::Page& page, const PaneServices& s) {
  page.Wend = s.CLI;
  page.InstallCLI = [path = s.CLI, home = s.Home]() -> base::Result<std::string> {
    if (path.empty()) return base::Fail(ErrNoCLI);
    return installCLI(path, CommandFolders(home));
  };
  if (!s.Home.empty()) {
    page.Browsers = [home = s.Home, path = s.CLI] { return browsers(home, cli(path)); };
    page.RegisterBrowsers = [home = s.Home, path = s.CLI] { return registerBrowsers(home, cli(path)); };
  }
  page.ExtensionDir = s.ExtensionDir;
  page.Version = kVersion;
  page.Copyright = kCopyright;
}

std::string bundledCLI() {
  auto resources = resourcesDir();
  if (!resources) return {};
  auto path = cliPath(*resources);
  return path ? *path : std::string();
}

}  // namespace wendloft::desktop
