// The diagnostics export: where the zip goes and under which name, and the secrets taken
// out of it, for the writing that diag::Export does.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "config/settings.h"
#include "diag/diag.h"

namespace wendloft::client {
class Client;
}
namespace wendloft::secret {
class Store;
}

namespace wendloft::desktop {

class Prefs;
class Local;

// "Wendloft-diagnostics-YYYYMMDD-HHMMSS.zip" at the local time t.
std::string DiagnosticsName(std::chrono::system_clock::time_point t);

// The given secrets followed by the settings' proxy passwords as the store knows them
// (none without a store), and the home folder.
diag::Scrubber scrubberFor(const std::string& home, std::shared_ptr<secret::Store> store,
                           std::vector<std::string> secrets, const config::Settings& settings);

struct DiagnosticsSetup {
  client::Client* Client = nullptr;
  std::shared_ptr<desktop::Prefs> Preferences{};
  const Local* Server = nullptr;                // none: no connection code
  std::shared_ptr<secret::Store> Secrets{};     // none in demo mode
  std::string Downloads{};                      // the user's downloads folder
  std::string Logs{};
  std::string Home{};
  std::string Version{};
  base::Clock* Clock = nullptr;                 // null: the real clock
};

// Writes the zip; its full path.
base::Result<std::string> exportDiagnostics(const DiagnosticsSetup& s);

}  // namespace wendloft::desktop
