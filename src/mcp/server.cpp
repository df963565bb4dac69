#include "mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "mcp/jsonrpc/jsonrpc.h"

namespace wendloft::mcp {
namespace {

const char* TypeName(ArgType t) {
  switch (t) {
    case ArgType::kString: return "string";
    case ArgType::kInteger: return "integer";
    case ArgType::kBoolean: return "boolean";
    case ArgType::kStrings: return "array";
    case ArgType::kObject: return "object";
  }
  return "string";
}

bool Fits(ArgType t, const base::Json& v) {
  switch (t) {
    case ArgType::kString: return v.is_string();
    case ArgType::kInteger:
      return v.is_number_integer() || v.is_number_unsigned() ||
             (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<std::int64_t>(v.get<double>())));
    case ArgType::kBoolean: return v.is_boolean();
    case ArgType::kStrings:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const base::Json& m) { return m.is_string(); });
    case ArgType::kObject: return v.is_object();
  }
  return false;
}

base::Json AnnotationsJSON(const Annotations& a) {
  base::Json j = base::Json::object();
  if (a.ReadOnly) j["readOnlyHint"] = true;
  if (a.Destructive) j["destructiveHint"] = true;
  if (a.OpenWorld) j["openWorldHint"] = true;
  return j;
}

}  // namespace

base::Json InputSchema(const std::vector<Arg>& args) {
  base::Json props = base::Json::object();
  base::Json required = base::Json::array();
  for (const Arg& a : args) {
    base::Json p = {{"type", TypeName(a.Type)}};
    if (a.Type == ArgType::kStrings) p["items"] = {{"type", "string"}};
    p["description"] = a.Description;
    props[a.Key] = std::move(p);
    if (a.Required) required.push_back(a.Key);
  }
  base::Json s = {{"type", "object"}, {"properties", std::move(props)}};
  if (!required.empty()) s["required"] = std::move(required);
  s["additionalProperties"] = false;
  return s;
}

std::optional<std::string> CheckArgs(const std::vector<Arg>& record, const base::Json& args) {
  if (!args.is_null() && !args.is_object()) return std::string("arguments: must be an object");
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      auto a = std::find_if(record.begin(), record.end(), [&](const Arg& r) { return r.Key == it.key(); });
      if (a == record.end()) return base::Quote(it.key()) + ": unknown argument";
      if (it->is_null()) continue;
      if (!Fits(a->Type, *it)) {
        std::string want = a->Type == ArgType::kStrings   ? "an array of strings"
                           : a->Type == ArgType::kInteger ? "an integer"
                                                          : std::string("a ") + TypeName(a->Type);
        return base::Quote(it.key()) + ": must be " + want;
      }
    }
  }
  for (const Arg& a : record) {
    if (!a.Required) continue;
    if (!args.is_object() || !args.contains(a.Key) || args.at(a.Key).is_null()) {
      return base::Quote(a.Key) + ": is required";
    }
  }
  return std::nullopt;
}

// Everything the server shares with its sessions.
struct Server::State {
  Implementation impl;
  std::string instructions;
  mutable std::mutex mu;
  std::vector<Tool> tools;
  std::list<std::shared_ptr<Session>> sessions;  // connected, each told of list changes
};

class Server::Session {
 public:
  Session(std::shared_ptr<State> st, int out_fd) : st_(std::move(st)), out_(out_fd) {}

  void Notify(std::string_view method) {
    if (initialized_.load()) (void)out_.Write(jsonrpc::EncodeNotification(method, nullptr));
  }

  void CloseOutput() { out_.Close(); }

  base::Error Run(const base::Context& parent, int in_fd) {
    auto [ctx, cancel] = base::WithCancelCause(parent);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return base::New("mcp: pipe failed");
    auto stop = base::AfterFunc(ctx, [w = wake[1]] { (void)!::write(w, "x", 1); });
    jsonrpc::LineReader reader(in_fd, wake[0]);
    std::string line;
    base::Error err;
    for (;;) {
      auto status = reader.Next(line);
      if (status == jsonrpc::LineReader::Status::kEnd) break;
      if (status == jsonrpc::LineReader::Status::kTooLong) {
        err = out_.Write(jsonrpc::EncodeError(nullptr, {jsonrpc::kInvalidRequest, "Invalid Request: line too long"}));
      } else if (line.find_first_not_of(" \t") == std::string::npos) {
        continue;
      } else {
        err = Handle(ctx, line);
      }
      if (err) break;
    }
    if (err || parent.Done().IsSet()) cancel({});
    JoinCalls();
    stop.StopAndWait();
    cancel({});
    ::close(wake[0]);
    ::close(wake[1]);
    return err;
  }

 private:
  struct Call {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  base::Error Handle(const base::Context& ctx, const std::string& line) {
    jsonrpc::Decoded d = jsonrpc::Decode(line);
    if (!d.Msg) return out_.Write(jsonrpc::EncodeError(d.ID, d.Err));
    const jsonrpc::Message& m = *d.Msg;
    if (m.IsAnswer()) return {};  // this server sends no requests
    if (m.IsNotification()) {
      if (m.Method == "notifications/initialized") {
        initialized_ = true;
      } else if (m.Method == "notifications/cancelled" && m.Params.is_object()) {
        auto id = m.Params.find("requestId");
        if (id != m.Params.end()) CancelCall(base::DumpJSON(*id));
      }
      return {};
    }
    const base::Json& id = *m.ID;
    if (m.Method == "initialize") {
      std::string version(kProtocolVersions[0]);
      if (m.Params.is_object()) {
        auto asked = m.Params.find("protocolVersion");
        if (asked != m.Params.end() && asked->is_string() &&
            std::ranges::find(kProtocolVersions, asked->get<std::string>()) != std::end(kProtocolVersions)) {
          version = asked->get<std::string>();
        }
      }
      base::Json result = {
          {"protocolVersion", version},
          {"capabilities", {{"tools", {{"listChanged", true}}}}},
          {"serverInfo", {{"name", st_->impl.Name}, {"title", st_->impl.Title}, {"version", st_->impl.Version}}},
      };
      if (!st_->instructions.empty()) result["instructions"] = st_->instructions;
      initialized_ = true;
      return out_.Write(jsonrpc::EncodeResult(id, result));
    }
    if (m.Method == "ping") return out_.Write(jsonrpc::EncodeResult(id, base::Json::object()));
    if (m.Method == "tools/list") {
      base::Json tools = base::Json::array();
      std::vector<Tool> list;
      {
        std::lock_guard lock(st_->mu);
        list = st_->tools;
      }
      for (const Tool& t : list) {
        tools.push_back({{"name", t.Name},
                         {"description", t.Description},
                         {"inputSchema", InputSchema(t.Args)},
                         {"annotations", AnnotationsJSON(t.Hints)}});
      }
      return out_.Write(jsonrpc::EncodeResult(id, {{"tools", std::move(tools)}}));
    }
    if (m.Method == "tools/call") return StartCall(ctx, id, m.Params);
    return out_.Write(jsonrpc::EncodeError(id, {jsonrpc::kMethodNotFound, "Method not found: " + m.Method}));
  }

  base::Error StartCall(const base::Context& ctx, const base::Json& id, const base::Json& params) {
    if (!params.is_object() || !params.contains("name") || !params.at("name").is_string()) {
      return out_.Write(jsonrpc::EncodeError(id, {jsonrpc::kInvalidParams, "Invalid params: \"name\": must be a string"}));
    }
    std::string name = params.at("name").get<std::string>();
    std::optional<Tool> tool;
    {
      std::lock_guard lock(st_->mu);
      for (const Tool& t : st_->tools) {
        if (t.Name == name) tool = t;
      }
    }
    if (!tool) return out_.Write(jsonrpc::EncodeError(id, {jsonrpc::kInvalidParams, "Unknown tool: " + name}));
    base::Json args = params.contains("arguments") ? params.at("arguments") : base::Json(nullptr);
    if (auto bad = CheckArgs(tool->Args, args)) {
      return out_.Write(jsonrpc::EncodeError(
          id, {jsonrpc::kInvalidParams, "Invalid arguments for tool " + name + ": " + *bad}));
    }
    if (args.is_null()) args = base::Json::object();
    auto [callCtx, cancel] = base::WithCancelCause(ctx);
    std::string key = base::DumpJSON(id);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu_);
    std::erase_if(calls_, [](const Call& c) { return c.done->load(); });
    cancels_[key] = cancel;
    calls_.push_back(Call{std::jthread([this, callCtx, cancel, key, id, done, fn = tool->Fn, args] {
                            ToolResult r = fn(callCtx, args);
                            base::Json result = {{"content", {{{"type", "text"}, {"text", r.Text}}}},
                                                 {"isError", r.IsError}};
                            {
                              std::lock_guard lock(mu_);
                              auto it = cancels_.find(key);
                              if (it != cancels_.end()) cancels_.erase(it);
                            }
                            cancel({});
                            (void)out_.Write(jsonrpc::EncodeResult(id, result));
                            done->store(true);
                          }),
                          done});
    return {};
  }

  void CancelCall(const std::string& key) {
    base::CancelFunc cancel;
    {
      std::lock_guard lock(mu_);
      auto it = cancels_.find(key);
      if (it == cancels_.end()) return;
      cancel = it->second;
    }
    cancel({});
  }

  void JoinCalls() {
    std::list<Call> calls;
    {
      std::lock_guard lock(mu_);
      calls.swap(calls_);
    }
    calls.clear();  // joins
  }

  std::shared_ptr<State> st_;
  jsonrpc::LineWriter out_;
  std::atomic<bool> initialized_{false};
  std::mutex mu_;
  std::map<std::string, base::CancelFunc> cancels_;
  std::list<Call> calls_;
};

Server::Server(Implementation impl, std::string instructions) : st_(std::make_shared<State>()) {
  st_->impl = std::move(impl);
  st_->instructions = std::move(instructions);
}

Server::~Server() = default;

void Server::AddTool(Tool tool) {
  std::list<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(st_->mu);
    auto it = std::find_if(st_->tools.begin(), st_->tools.end(), [&](const Tool& t) { return t.Name == tool.Name; });
    if (it != st_->tools.end()) {
      *it = std::move(tool);
    } else {
      st_->tools.push_back(std::move(tool));
    }
    sessions = st_->sessions;
  }
  for (const auto& s : sessions) s->Notify("notifications/tools/list_changed");
}

bool Server::RemoveTool(std::string_view name) {
  std::list<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(st_->mu);
    auto n = std::erase_if(st_->tools, [&](const Tool& t) { return t.Name == name; });
    if (n == 0) return false;
    sessions = st_->sessions;
  }
  for (const auto& s : sessions) s->Notify("notifications/tools/list_changed");
  return true;
}

std::vector<Tool> Server::Tools() const {
  std::lock_guard lock(st_->mu);
  return st_->tools;
}

base::Error Server::Serve(const base::Context& ctx, int in_fd, int out_fd) {
  auto session = std::make_shared<Session>(st_, out_fd);
  std::list<std::shared_ptr<Session>>::iterator self;
  {
    std::lock_guard lock(st_->mu);
    self = st_->sessions.insert(st_->sessions.end(), session);
  }
  base::Error err = session->Run(ctx, in_fd);
  {
    std::lock_guard lock(st_->mu);
    st_->sessions.erase(self);
  }
  session->CloseOutput();  // a notification racing the end writes nothing
  return err;
}

}  // namespace wendloft::mcp
