/*
 * Runs the server over the process's standard streams, keeping Serve's error across the close call
 * that follows.
 */
#include "mcp/stdio.h"

#include <unistd.h>

#include "mcp/plugin_tools.h"

namespace wendloft::mcp {

base::Error Run(const base::Context& ctx, client::Client& c, std::string version) {
  auto [server, close] = ServeWithClose(c, std::move(version));
  base::Error err = server->Serve(ctx, STDIN_FILENO, STDOUT_FILENO);
  close();
  return err;
}

}  // namespace wendloft::mcp
