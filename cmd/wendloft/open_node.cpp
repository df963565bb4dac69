#include "open_node.h"

#include "base/format.h"

namespace wendloft::desktop {

std::string UserAgent(std::string_view version) { return base::Sprintf("Wendloft/%s (+%s)", version, kProductURL); }

base::Result<Node> openCore(const NodeSetup&) {
  return base::Fail(base::New("desktop: the download node does not serve the service interface yet"));
}

}  // namespace wendloft::desktop
