// The MCP server: identity and instructions, tools added, replaced and removed at run
// time, and serving one connection of line-framed JSON-RPC over a pair of descriptors.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The tools in the order they were added.
  std::vector<Tool> Tools() const;

  // Serves one connection: reads messages from in_fd and writes answers and
  // notifications to out_fd, one a line, until the input ends (calls still running are
  // answered first) or ctx ends (they are cancelled). Tool calls run concurrently, each on
  // its own thread. Fails only when the output cannot be written.
  base::Error Serve(const base::Context& ctx, int in_fd, int out_fd);

 private:
  class Session;
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace wendloft::mcp
