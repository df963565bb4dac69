#include "client/client.h"

namespace wendloft::client {

// Out of line, so that the vtables live here and the header compiles on its own.
Client::~Client() = default;
systemEvents::~systemEvents() = default;
importAuditor::~importAuditor() = default;

}  // namespace wendloft::client
