// The endpoint file "api.json": how other processes of the user find the local API.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace wendloft::api {

inline constexpr std::string_view kEndpointFile = "api.json";

struct Endpoint {
  std::string URL{};  // "http://127.0.0.1:PORT"
  std::string Token{};
  std::int64_t PID = 0;
  std::string Version{};
  std::string MCPURL{};    // only while MCP over HTTP is on
  std::string MCPToken{};  // only while MCP over HTTP is on
};

WL_JSON_DECLARE(Endpoint);

// Writes api.json in the folder through "api.json.tmp" and a rename, owner-only; the old
// file stays as it was when writing fails.
[[nodiscard]] base::Error WriteEndpoint(const std::string& dir, const std::string& url, const std::string& token,
                                        std::int64_t pid, const std::string& version,
                                        const std::string& mcp_url, const std::string& mcp_token);
// Reads api.json: the file system's error, "api: api.json: <decode error>", or
// "api: an endpoint without a URL or a token".
base::Result<Endpoint> ReadEndpoint(const std::string& dir);
// Reads api.json and checks that the program it names still serves there: its "pid"
// is alive and holds the listening socket of its URL's port. Otherwise the file is an
// ended run's, whose port anyone may hold by now: "api: the program that wrote api.json
// (pid N) does not listen on port P".
base::Result<Endpoint> ReadLiveEndpoint(const std::string& dir);
// Deletes api.json; a missing file, and every other failure, is ignored.
void RemoveEndpoint(const std::string& dir);

}  // namespace wendloft::api
