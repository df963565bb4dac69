// Plugin settings: the check of values users write, their views, and the hooks that let a
// plugin reach addresses its user typed into them (inside the package).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/url.h"
#include "core/plugins/manager.h"
#include "core/plugins/net.h"
#include "ext/manifest/manifest.h"
#include "model/extension.h"

namespace wendloft::plugins {

inline constexpr std::size_t kMaxSettingBytes = 4096;
inline constexpr std::size_t kMaxPasswordBytes = 2560;
inline constexpr std::size_t kMaxJars = 64;
// What views show for a stored password; written back it keeps the password.
inline constexpr std::string_view kPasswordMask = "********";

// The secret-store key of a password setting.
std::string passwordKey(std::string_view plugin, std::string_view key);

// "settings.invalid" with the value's fault as its cause; none when the value may be stored.
base::Error checkValue(std::string_view value, bool network, const manifest::Setting& s);
// The text form of a declared default.
std::string defaultText(const std::shared_ptr<const base::Json>& def);
// Whether a required setting with this default must have a value.
bool needsValue(const manifest::Setting& s);

// The views of the plugin's settings in the language.
std::vector<model::ExtensionSetting> settingsOf(const manifest::Manifest& m, std::string_view lang,
                                               const manifest::Permissions& granted, Values* values,
                                               secret::Store* secrets);

// Whether the plugin of ctx's call may reach host:port through its settings.
bool allowAddr(const base::Context& ctx, std::string_view host, int port);
// Whether the request goes to an address from the plugin's settings.
bool userAddress(const base::Context& ctx, const base::URL& url);

// The cookie jars of requests to user-typed addresses, one per plugin and host, at most
// kMaxJars (the one after that drops them all).
class userJars {
 public:
  std::shared_ptr<Jar> get(const base::Context& ctx, const base::URL& url);
  std::function<std::shared_ptr<Jar>(const base::Context&, const base::URL&)> hook();

 private:
  std::shared_ptr<std::mutex> jmu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::shared_ptr<Jar>>> jars_ =
      std::make_shared<std::map<std::string, std::shared_ptr<Jar>>>();
};

// A jar in memory: cookies by name, domain and path, without a public-suffix list.
std::shared_ptr<Jar> newMemoryJar();

}  // namespace wendloft::plugins
