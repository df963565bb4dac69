// The MCP server: identity and instructions, tools added, replaced and removed at run
// time, and serving one connection of line-framed JSON-RPC over a pair of descriptors.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstddef>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace wendloft::mcp {

// The protocol versions served, newest first; a client asking for another gets the newest.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05", "2024-10-07"};

struct Implementation {
  std::string Name{};
  std::string Title{};
  std::string Version{};
};

// A tool's answer: one text content item, with the error flag when the tool failed.
struct ToolResult {
  std::string Text{};
  bool IsError = false;
};

enum class ArgType { kString, kInteger, kBoolean, kStrings, kObject };

// One member of a tool's argument record.
struct Arg {
  std::string Key{};
  ArgType Type = ArgType::kString;
  bool Required = false;
  std::string Description{};
};

struct Annotations {
  bool ReadOnly = false;
  bool Destructive = false;
  bool OpenWorld = false;
};

// Runs a call with arguments already checked against the tool's record; ctx ends when
// the client cancels the call or the connection ends.
using ToolFunc = std::function<ToolResult(const base::Context& ctx, const base::Json& args)>;

struct Tool {
  std::string Name{};
  std::string Description{};
  std::vector<Arg> Args{};
  Annotations Hints{};
  ToolFunc Fn{};
};

// The input schema of an argument record: properties in record order, "required" when
// some are, each description, no other properties.
base::Json InputSchema(const std::vector<Arg>& args);
// Why args do not fit the record, naming the member; none when they fit. Null members
// count as absent.
std::optional<std::string> CheckArgs(const std::vector<Arg>& record, const base::Json& args);

class Session;

class Server {
 public:
  Server(Implementation impl, std::string instructions);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a tool, or replaces the tool of the same name in its place; connected clients
  // are told the list changed.
  void AddTool(Tool tool);
  // Removes a tool; false when there was none of that name.
  bool RemoveTool(std::string_view name);
  // Removes every named tool in one step, with one notice to the clients when any
  // was there; how many were removed.
  std::size_t RemoveTools(const std::vector<std::string>& names);
  // The tools in the order they were added.
  std::vector<Tool> Tools() const;

  // Serves one connection: reads messages from in_fd and writes answers and
  // notifications to out_fd, one a line, until the input ends (calls still running are
  // answered first) or ctx ends (they are cancelled). Tool calls run concurrently, each on
  // its own thread. Fails only when the output cannot be written.
  base::Error Serve(const base::Context& ctx, int in_fd, int out_fd);

  struct State;

 private:
  friend class Session;
  std::shared_ptr<State> st_;
};

// One connected client, whatever carries its messages: what it sends goes in through
// Handle, answers go out through the function given with each message, and
// notifications through the one set with SetNotify once the client has initialised.
class Session {
 public:
  using Send = std::function<void(const std::string& line)>;

  // Calls run under ctx; the session is told of tool list changes until Close.
  Session(Server& server, base::Context ctx);
  ~Session();  // Close()
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one line from the client. True when an answer goes to reply: at once, or
  // later from the call's own thread for tools/call; false for notifications and
  // answers, which get none.
  bool Handle(std::string_view line, Send reply);
  // Where notifications go from now on; empty: dropped.
  void SetNotify(Send notify);
  // Cancels the call answering the request of that ID (its JSON text).
  void Cancel(const std::string& request_id);
  // Waits until every call in flight has answered.
  void Drain();
  // Cancels the calls in flight, waits for them and stops notifications. Safe to call
  // more than once.
  void Close();
  // Whether an initialize request was answered.
  bool Initialized() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace wendloft::mcp
