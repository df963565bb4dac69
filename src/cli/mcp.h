// The commands that connect AI tools to the user's node: "mcp" serves MCP on the
// standard streams, "mcp install" writes Wendloft into an AI tool's MCP settings and
// "skill install" writes the agent skill file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/run.h"
#include "platform/env.h"

namespace wendloft::cli {

int mcp(Run& r, const std::vector<std::string>& args);
int mcpInstall(Run& r, const std::vector<std::string>& args);
int mcpInstallHTTP(Run& r, const std::string& client);
int skill(Run& r, const std::vector<std::string>& args);

// The settings file of an AI tool that takes one; the error's text is the
// cli.mcp.clients message for any other name.
base::Result<std::string> mcpConfig(std::string_view client, const platform::Getenv& getenv);
// Puts entry under "mcpServers" -> "wendloft" of the settings file, keeping what else
// it holds; written through a file beside it (0600) that replaces it. A file that
// cannot be read or parsed is left as it is.
base::Error writeServer(const std::string& path, const base::Json& entry);
// An argument as the printed command line carries it: wrapped in single quotes when
// empty or holding a space, tab, quote, dollar, backquote or backslash, an inner
// single quote written as '\''.
std::string shellQuote(std::string_view arg);
// This program's full path, links resolved.
base::Result<std::string> selfPath();

}  // namespace wendloft::cli
