// The manager's loaded-plugin record and what it takes besides its options (inside the
// package).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/plugins/manager.h"
#include "core/plugins/net_internal.h"
#include "ext/script/extractor.h"
#include "ext/script/kv/kv.h"

namespace wendloft::plugins {

// The state of a plugin's program preparation at one moment.
struct prepState {
  bool running = false;
  base::Error err{};
  model::ExtensionPrepare step{};  // the program being prepared and its bytes
};

// The preparation of a plugin's programs.
class preparation {
 public:
  virtual ~preparation() = default;
  virtual prepState state() const = 0;
  // Whether it is fetching the tool now, and whether its last fetch of it failed.
  virtual bool fetching(std::string_view tool) const = 0;
  virtual bool failed(std::string_view tool) const = 0;
  virtual void cancel() = 0;
};

// What a development plugin brings besides its files.
struct devState {
  std::string dir{};
  std::shared_ptr<kv::KV> kv{};  // its own key-value store
  base::Time at{};               // when it was last loaded
  bool enabled = true;
  manifest::Permissions granted{};
};

// What a development plugin is granted: what it declares, programs and cookie domains only
// when allowed.
manifest::Permissions devGrants(const manifest::Manifest& m, bool allowExec, bool allowCookies);

// One loaded plugin.
struct entry {
  std::shared_ptr<const manifest::Manifest> man{};  // none when it did not load
  std::shared_ptr<const rules::Rules> rules{};
  std::shared_ptr<script::Extractor> script{};  // only while the plugin is on
  std::string version{};                        // with script
  manifest::Permissions granted{};              // with script
  base::Error err{};                            // coded
  bool official = false;
  std::shared_ptr<preparation> prep{};
  std::shared_ptr<Client> client{};  // its own, when granted programs
  std::shared_ptr<script::Ports> ports{};  // of its services, with client
  std::vector<std::shared_ptr<PluginEngine>> engines{};
  std::shared_ptr<devState> dev{};

  // Closes the script, cancels the preparation and the own client's idle connections.
  void close();
};

struct Manager::loadInputs {
  std::optional<manifest::Manifest> man{};
  base::Error manErr{};
  std::string dir{};  // the release folder
  bool enabled = false;
  std::string version{};
  manifest::Permissions granted{};
  std::string badge{};
  bool official = false;
  std::shared_ptr<devState> dev{};
};

struct managerSeams {
  // Loads a script plugin; empty: script::Extractor::Load.
  std::function<base::Result<std::shared_ptr<script::Extractor>>(std::shared_ptr<web::Client>, script::LoadOptions)>
      loadScript{};
  // The plugin HTTP client's own seams.
  netSeams net{};
};

base::Result<std::unique_ptr<Manager>> openManager(Options opts, managerSeams seams);

// The status of a view and what goes with it.
struct statusInputs {
  base::Error loadErr{};
  bool enabled = false;
  std::optional<prepState> prep{};
  bool loaded = false;  // rules or a script
};
void setStatus(model::Extension& view, const statusInputs& in);

model::ExtensionPermissions toModel(const manifest::Permissions& p);

}  // namespace wendloft::plugins
