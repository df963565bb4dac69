// MCP over streamable HTTP: the transport that carries the server to clients that
// connect by address, and the guard in front of it (exact path, no web pages, the
// MCP token as a bearer token).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/clock.h"
#include "client/client.h"
#include "mcp/server.h"

namespace wendloft::mcp {

inline constexpr std::string_view kHTTPPath = "/mcp";
// The most request body the transport takes.
inline constexpr std::size_t kMaxBody = std::size_t{4} << 20;
inline constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
inline constexpr std::string_view kChallenge = "Bearer realm=\"Wendloft\"";

// Gives the MCP token in force now; empty refuses every request.
using TokenFunc = std::function<std::string()>;

// The request body limit a listener carrying the handler gives /mcp (others: fallback).
std::size_t BodyLimit(std::string_view method, std::string_view path, std::size_t fallback);

// The streamable HTTP transport of one server: POST carries the client's messages,
// answered as JSON or as an event stream; GET opens the session's stream of the
// server's notifications; DELETE ends the session. Each client is kept apart by the
// session ID it was given with its initialize answer. Event streams take the
// connection over and hold the request's thread until they end.
class StreamableHTTP {
 public:
  explicit StreamableHTTP(Server& server);
  ~StreamableHTTP();  // Close()
  StreamableHTTP(const StreamableHTTP&) = delete;
  StreamableHTTP& operator=(const StreamableHTTP&) = delete;

  api::Response Serve(const api::Request& req);
  // Ends every session: their calls are cancelled and their streams close.
  void Close();
  // The sessions open now.
  std::size_t Sessions() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The guard: a path other than exactly /mcp is 404, a Host that is not this machine or
// a non-empty Origin 403, and a request without the current token as "Bearer <token>"
// 401 with the challenge; the rest goes to next.
api::Response guard(const api::Request& req, const TokenFunc& token, const api::Handler& next);
// The guard's refusal alone, none when the request passes; it reads only the head, so a
// listener can ask it before it reads the body.
std::optional<api::Response> refusal(const api::Request& req, const TokenFunc& token);

// The handler that serves /mcp: the guard, then the transport of one server made by
// ServeWithClose over c (which must outlive the handler and every copy of it).
api::Handler HTTPHandler(client::Client& c, std::string version, TokenFunc token);
api::Handler HTTPHandler(client::Client& c, std::string version, TokenFunc token, base::Clock& clock);

}  // namespace wendloft::mcp
