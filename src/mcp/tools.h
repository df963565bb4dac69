// The fixed tools: what AI tools call to download through the user's node and to follow
// and control the downloads. They reach the node only through the client they are given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>  // downloadIn holds a JSON value
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "client/client.h"
#include "client/remote/remote.h"
#include "config/settings.h"
#include "model/batch.h"
#include "mcp/server.h"
#include "model/extension.h"
#include "model/node.h"
#include "model/selection.h"
#include "model/task.h"

namespace wendloft::mcp {

inline constexpr std::string_view kServerName = "wendloft";
inline constexpr std::string_view kServerTitle = "Wendloft";
inline constexpr std::string_view kInstructions =
    "Wendloft downloads files for the user: HTTP(S) links, magnet links and torrents. Submit with "
    "wend_download; tasks AI tools submit usually wait for the user to confirm them in the Wendloft app. "
    "Files save to the user's download folder, or a folder inside it. Check progress with wend_task_status.";
inline constexpr std::string_view kPendingNote = "Waiting for the user to confirm it in the Wendloft app.";
// How long a download call with wait follows its tasks, and how often it reads them.
inline constexpr std::chrono::minutes kWaitSpan{10};
inline constexpr std::chrono::seconds kWaitStep{1};

// The arguments of wend_download.
struct downloadIn {
  std::string Input{};
  std::vector<std::string> Inputs{};
  std::string Handler{};
  std::string SaveDir{};
  bool Wait = false;
  std::int64_t Quality = 0;
  std::vector<std::string> Subtitles{};
  bool AudioOnly = false;
  std::string AudioFormat{};
  std::vector<std::string> Kinds{};
  base::Json Options{};  // an object, or null

  // The option selection the arguments make; empty for none.
  model::Selection selection() const;
};

// Reads the arguments of a wend_download call (already checked against its record).
downloadIn DownloadArgs(const base::Json& args);
// The free options as picks: every non-null value printed as text.
model::Selection selectionOf(const base::Json& options);
// The short view of a task.
base::Json briefOf(const model::Task& t);
// The hint shown beside an error code; empty for most codes.
std::string_view HintOf(std::string_view code);
// The lowered words of a search query.
std::vector<std::string> queryWords(std::string_view query);
// Whether an official plugin's ID, name, description and method IDs hold every word.
bool catalogMatch(const model::CatalogEntry& e, const std::vector<std::string>& words);
// A normal answer holding value as indented JSON.
ToolResult result(const base::Json& value);
// An answer with the error flag: the coded error (uncoded ones as "internal") and its hint.
ToolResult errorResult(const base::Error& err);

// Reads the node's own record; the remote client's GET /v1/node when left empty over it.
using NodeFunc = std::function<base::Result<model::NodeInfo>(const base::Context& ctx)>;

// The fixed tools' state: the client, and the clock that the wait loop runs on. Over
// the remote client, reads whose failure the service interface hides go as requests
// of their own, so that a node that cannot be reached answers "node.unreachable".
class tools {
 public:
  tools(client::Client& c, base::Clock& clock, NodeFunc node);

  ToolResult download(const base::Context& ctx, const downloadIn& in);
  // Follows the tasks until each is completed, failed or waiting for confirmation, span
  // has passed or ctx has ended; the tasks as last read.
  std::vector<model::Task> wait(const base::Context& ctx, std::vector<model::Task> tasks,
                                std::chrono::nanoseconds span);
  ToolResult resolve(const base::Context& ctx, const base::Json& args);
  ToolResult status(const base::Context& ctx, const base::Json& args);
  ToolResult list(const base::Context& ctx, const base::Json& args);
  ToolResult control(const base::Context& ctx, const base::Json& args);
  ToolResult handlers(const base::Context& ctx, const base::Json& args);
  ToolResult plugins(const base::Context& ctx, const base::Json& args);
  ToolResult searchPlugins(const base::Context& ctx, const base::Json& args);
  ToolResult nodes(const base::Context& ctx, const base::Json& args);

  // The reads, each with its failure.
  base::Result<model::Task> getTask(const base::Context& ctx, std::string_view id);
  base::Result<model::Batch> getBatch(const base::Context& ctx, std::string_view id);
  base::Result<std::vector<model::Task>> listTasks(const base::Context& ctx, const std::string& status, int limit);
  base::Result<std::vector<model::HandlerInfo>> listHandlers(const base::Context& ctx);
  base::Result<std::vector<model::Extension>> listExtensions(const base::Context& ctx);
  base::Result<config::Settings> getSettings(const base::Context& ctx);

  client::Client& client() const { return c_; }
  base::Clock& clock() const { return clock_; }

 private:
  client::Client& c_;
  remote::Client* remote_;  // c_ when it is the remote client
  base::Clock& clock_;
  NodeFunc node_;
};

// The MCP server with its identity, its instructions and the nine fixed tools, and the
// tools' state, which must outlive the server's use.
std::pair<std::unique_ptr<Server>, std::shared_ptr<tools>> newServer(client::Client& c, base::Clock& clock,
                                                                      NodeFunc node, std::string version);

}  // namespace wendloft::mcp
