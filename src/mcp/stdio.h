// MCP on the standard streams: the complete server, one JSON-RPC message a line.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "client/client.h"

namespace wendloft::mcp {

// Serves ServeWithClose's server on standard input and output until the input ends,
// the output fails or ctx ends, then closes it; the error the connection ended with.
base::Error Run(const base::Context& ctx, client::Client& c, std::string version);

}  // namespace wendloft::mcp
