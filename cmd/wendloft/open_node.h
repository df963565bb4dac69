// Opening the node the desktop program serves: the download node, or the demo
// service in demo mode.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "demo_node.h"
#include "secret/secret.h"

namespace wendloft::cookiegrant {
class Source;
}
namespace wendloft::core {
struct NodeOptions;
}
namespace wendloft::rules {
class Renderer;
}

namespace wendloft::desktop {

// The product's web address, named in the node's user agent (a build setting).
inline constexpr std::string_view kProductURL = "https://wendloft.app";

struct NodeSetup {
  std::string DataDir{};
  std::string SaveDir{};  // the user's downloads folder
  std::string Version{};
  std::shared_ptr<secret::Store> Secrets{};  // none: the node's own encrypted file
  // The built-in browser's page renderer and cookie source; none without a web engine.
  std::shared_ptr<rules::Renderer> Renderer{};
  std::vector<std::shared_ptr<const cookiegrant::Source>> CookieSources{};
  // Changes the node's options last (tests: loopback servers, host names).
  std::function<void(core::NodeOptions&)> Tune{};
};

// "Wendloft/<version> (+<address>)".
std::string UserAgent(std::string_view version);

// The download node over the data folder.
base::Result<Node> openCore(const NodeSetup& s);

}  // namespace wendloft::desktop
