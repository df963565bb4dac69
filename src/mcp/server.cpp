/*
 * Answers the JSON-RPC messages of an MCP client and runs its tool calls, each on a thread of its
 * own. Serve reads lines and hands them to a Session, which answers the other methods at once and
 * leaves tools/call to StartCall, whose thread replies later. The tool list lives in a State
 * shared by the server and its sessions, so a change to it reaches connected clients as a
 * notification. State and session have separate mutexes, and one is released before the other is
 * taken. Whatever a reply function refers to must outlive Close, which joins the call threads.
 */
#include "mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "mcp/jsonrpc/jsonrpc.h"

namespace wendloft::mcp {
namespace {

// Gives the JSON Schema type name, which InputSchema publishes and CheckArgs puts in its messages.
// A list of strings is plain "array" here; InputSchema adds the item type.
const char* TypeName(ArgType t) {
  switch (t) {
    case ArgType::kString: return "string";
    case ArgType::kInteger: return "integer";
    case ArgType::kBoolean: return "boolean";
    case ArgType::kStrings: return "array";
    case ArgType::kObject: return "object";
  }
  // Reached only for a value outside the enumerators.
  return "string";
}

bool Fits(ArgType t, const base::Json& v) {
  switch (t) {
    case ArgType::kString: return v.is_string();
    case ArgType::kInteger:
      // A whole float counts as an integer: 2.0 survives the cast to int64 and back, while 1.5
      // comes back as 1.0 and is refused. The value is not converted, so a tool may still receive
      // 2.0 as a float.
      return v.is_number_integer() || v.is_number_unsigned() ||
             (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<std::int64_t>(v.get<double>())));
    case ArgType::kBoolean: return v.is_boolean();
    case ArgType::kStrings:
      // An empty array fits, as all_of holds for no elements.
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const base::Json& m) { return m.is_string(); });
    case ArgType::kObject: return v.is_object();
  }
  return false;
}

// Hints that are false are left out rather than sent as false, so a tool with none set gives {}.
base::Json AnnotationsJSON(const Annotations& a) {
  base::Json j = base::Json::object();
  if (a.ReadOnly) j["readOnlyHint"] = true;
  if (a.Destructive) j["destructiveHint"] = true;
  if (a.OpenWorld) j["openWorldHint"] = true;
  return j;
}

}  // namespace

// Works from the same record CheckArgs tests against, so the two must change together. An Arg
// {"text", kString, true, "what to say"} becomes properties.text with type "string" and that
// description, and "text" joins required.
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
  // Matches CheckArgs, which refuses a key that is not in the record.
  s["additionalProperties"] = false;
  return s;
}

// Goes over the members given, then over the required ones, and returns the first misfit. A null
// args stands for no arguments at all and passes when nothing is required.
std::optional<std::string> CheckArgs(const std::vector<Arg>& record, const base::Json& args) {
  if (!args.is_null() && !args.is_object()) return std::string("arguments: must be an object");
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      auto a = std::find_if(record.begin(), record.end(), [&](const Arg& r) { return r.Key == it.key(); });
      if (a == record.end()) return base::Quote(it.key()) + ": unknown argument";
      // A null optional member is accepted but stays in args, so a tool may find the key present
      // with a null value. A null required member is caught by the loop below.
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
  // Guards tools and sessions. The two fields above are written only in the Server constructor, so
  // sessions read them without the lock.
  mutable std::mutex mu;
  std::vector<Tool> tools;
  std::list<std::weak_ptr<Session::Impl>> sessions;  // connected, each told of list changes

  // Takes mu itself, so a caller must have released it first.
  void NotifyAll();
};

// The working half of a Session. Call threads hold a bare pointer to it, so it must not be
// destroyed before Close has joined them.
struct Session::Impl {
  // Shared, so the tool list outlives the Server object while a session still uses it.
  std::shared_ptr<Server::State> st;
  base::Context ctx;
  base::CancelFunc cancelAll;

  // Atomic because Notify reads it without mu, from whichever thread changed the tools.
  std::atomic<bool> initialized{false};
  mutable std::mutex mu;
  std::shared_ptr<const Send> notify;  // guarded by mu
  bool closed = false;                 // guarded by mu
  // Cancel functions of calls whose tool has not returned, keyed by the JSON text of the request
  // ID; guarded by mu.
  std::map<std::string, base::CancelFunc> cancels;
  struct Call {
    std::jthread thread;
    // Set as the thread's last act, so joining a call marked done waits for no tool and no lock.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Call> calls;
  std::condition_variable drained;
  int running = 0;  // calls not yet answered; guarded by mu

  // The function is copied under the lock and called outside it, so a slow write does not hold up
  // the session, and a concurrent SetNotify or Close cannot destroy the function while it runs.
  void Notify(std::string_view method) {
    if (!initialized.load()) return;
    std::shared_ptr<const Send> fn;
    {
      std::lock_guard lock(mu);
      fn = notify;
    }
    if (fn && *fn) (*fn)(jsonrpc::EncodeNotification(method, nullptr));
  }

  bool Handle(std::string_view line, const Send& reply) {
    jsonrpc::Decoded d = jsonrpc::Decode(line);
    if (!d.Msg) {
      reply(jsonrpc::EncodeError(d.ID, d.Err));
      return true;
    }
    const jsonrpc::Message& m = *d.Msg;
    if (m.IsAnswer()) return false;  // this server sends no requests
    if (m.IsNotification()) {
      if (m.Method == "notifications/initialized") {
        initialized = true;
      } else if (m.Method == "notifications/cancelled" && m.Params.is_object()) {
        auto id = m.Params.find("requestId");
        // Must produce the same text as the key made in StartCall, or the call is not found.
        if (id != m.Params.end()) CancelCall(base::DumpJSON(*id));
      }
      return false;
    }
    const base::Json& id = *m.ID;
    if (m.Method == "initialize") {
      // The newest version stands unless the client names one that is served: "2024-11-05" is
      // echoed back, while "1999-01-01" gets "2025-11-25".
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
          {"serverInfo", {{"name", st->impl.Name}, {"title", st->impl.Title}, {"version", st->impl.Version}}},
      };
      if (!st->instructions.empty()) result["instructions"] = st->instructions;
      initialized = true;
      reply(jsonrpc::EncodeResult(id, result));
      return true;
    }
    if (m.Method == "ping") {
      reply(jsonrpc::EncodeResult(id, base::Json::object()));
      return true;
    }
    if (m.Method == "tools/list") {
      base::Json tools = base::Json::array();
      std::vector<Tool> list;
      {
        // The list is copied so that the schemas are built without holding up AddTool or other
        // sessions.
        std::lock_guard lock(st->mu);
        list = st->tools;
      }
      for (const Tool& t : list) {
        tools.push_back({{"name", t.Name},
                         {"description", t.Description},
                         {"inputSchema", InputSchema(t.Args)},
                         {"annotations", AnnotationsJSON(t.Hints)}});
      }
      reply(jsonrpc::EncodeResult(id, {{"tools", std::move(tools)}}));
      return true;
    }
    if (m.Method == "tools/call") {
      StartCall(id, m.Params, reply);
      return true;
    }
    reply(jsonrpc::EncodeError(id, {jsonrpc::kMethodNotFound, "Method not found: " + m.Method}));
    return true;
  }

  // Refuses a bad call with an error straight away; otherwise starts a thread that sends the
  // answer. Nothing is registered for cancelling or draining until the checks have passed.
  void StartCall(const base::Json& id, const base::Json& params, const Send& reply) {
    if (!params.is_object() || !params.contains("name") || !params.at("name").is_string()) {
      reply(jsonrpc::EncodeError(id, {jsonrpc::kInvalidParams, "Invalid params: \"name\": must be a string"}));
      return;
    }
    std::string name = params.at("name").get<std::string>();
    std::optional<Tool> tool;
    {
      // The tool is copied, so replacing or removing it later does not disturb a call already
      // under way. AddTool keeps names unique, so at most one matches.
      std::lock_guard lock(st->mu);
      for (const Tool& t : st->tools) {
        if (t.Name == name) tool = t;
      }
    }
    if (!tool) {
      reply(jsonrpc::EncodeError(id, {jsonrpc::kInvalidParams, "Unknown tool: " + name}));
      return;
    }
    base::Json args = params.contains("arguments") ? params.at("arguments") : base::Json(nullptr);
    if (auto bad = CheckArgs(tool->Args, args)) {
      reply(jsonrpc::EncodeError(id, {jsonrpc::kInvalidParams, "Invalid arguments for tool " + name + ": " + *bad}));
      return;
    }
    // A call without arguments still hands the tool an object, so it can look up keys without
    // testing for null first.
    if (args.is_null()) args = base::Json::object();
    // Held from the closed check until the call is in the list. Close therefore either makes this
    // call be refused or finds its thread to join; none slips between.
    std::lock_guard lock(mu);
    if (closed) {
      reply(jsonrpc::EncodeError(id, {jsonrpc::kInternalError, "Internal error: the session has ended"}));
      return;
    }
    auto [callCtx, cancel] = base::WithCancelCause(ctx);
    // The JSON text keeps the ID's type: 1 gives 1 and "1" gives "1" with its quotes, so the two
    // do not collide.
    std::string key = base::DumpJSON(id);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Drops finished calls, so the list does not grow with the length of the session. Destroying a
    // jthread joins it, which is harmless under mu because a thread marked done no longer needs
    // that lock.
    std::erase_if(calls, [](const Call& c) { return c.done->load(); });
    cancels[key] = cancel;
    ++running;
    calls.push_back(Call{std::jthread([this, callCtx, cancel, key, id, done, fn = tool->Fn, args, reply] {
                           ToolResult r = fn(callCtx, args);
                           // A tool that fails is still a JSON-RPC result, with isError set; error
                           // responses are for requests that never reached a tool.
                           base::Json result = {{"content", {{{"type", "text"}, {"text", r.Text}}}},
                                                {"isError", r.IsError}};
                           {
                             // Removed before the answer is sent, so a cancel arriving after the
                             // answer finds nothing to do.
                             std::lock_guard lock(mu);
                             if (auto it = cancels.find(key); it != cancels.end()) cancels.erase(it);
                           }
                           cancel({});
                           reply(jsonrpc::EncodeResult(id, result));
                           {
                             // Counted down after the reply, so Drain returns once the answers
                             // have been handed over, not merely computed.
                             std::lock_guard lock(mu);
                             --running;
                             drained.notify_all();
                           }
                           done->store(true);
                         }),
                         done});
  }

  // An unknown or finished ID is ignored, as a cancel can cross the answer on its way. The
  // function is called outside mu, so whatever the cancel sets off may take that lock.
  void CancelCall(const std::string& key) {
    base::CancelFunc cancel;
    {
      std::lock_guard lock(mu);
      auto it = cancels.find(key);
      if (it == cancels.end()) return;
      cancel = it->second;
    }
    cancel({});
  }

  void Drain() {
    std::unique_lock lock(mu);
    drained.wait(lock, [&] { return running == 0; });
  }

  // The calls are swapped out and joined after mu is released, because each thread takes mu on its
  // way out and would otherwise deadlock with the join. The cancel comes before the join so that
  // tools watching their context stop early. A second call finds an empty list.
  void Close() {
    std::list<Call> joined;
    {
      std::lock_guard lock(mu);
      closed = true;
      notify.reset();
      joined.swap(calls);
    }
    cancelAll({});
    joined.clear();  // joins
  }
};

// Collects strong references under the lock and notifies after releasing it, which keeps each
// session alive meanwhile and lets the tool list be used during slow writes. Entries of sessions
// that are gone are dropped on the way.
void Server::State::NotifyAll() {
  std::vector<std::shared_ptr<Session::Impl>> live;
  {
    std::lock_guard lock(mu);
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (auto s = it->lock()) {
        live.push_back(std::move(s));
        ++it;
      } else {
        it = sessions.erase(it);
      }
    }
  }
  for (const auto& s : live) s->Notify("notifications/tools/list_changed");
}

Session::Session(Server& server, base::Context ctx) : impl_(std::make_shared<Impl>()) {
  impl_->st = server.st_;
  // A context derived from the caller's lets Close end this session's calls without ending the
  // caller's own context.
  std::tie(impl_->ctx, impl_->cancelAll) = base::WithCancelCause(ctx);
  std::lock_guard lock(impl_->st->mu);
  impl_->st->sessions.push_back(impl_);
}

Session::~Session() { Close(); }

bool Session::Handle(std::string_view line, Send reply) { return impl_->Handle(line, reply); }

void Session::SetNotify(Send notify) {
  auto fn = std::make_shared<const Send>(std::move(notify));
  std::lock_guard lock(impl_->mu);
  // Once closed, a session takes no new function, so notifications stay off.
  if (!impl_->closed) impl_->notify = std::move(fn);
}

void Session::Cancel(const std::string& request_id) { impl_->CancelCall(request_id); }

void Session::Drain() { impl_->Drain(); }

void Session::Close() {
  if (!impl_) return;
  impl_->Close();
  std::lock_guard lock(impl_->st->mu);
  impl_->st->sessions.remove_if([&](const std::weak_ptr<Impl>& w) {
    auto s = w.lock();
    return !s || s == impl_;
  });
}

bool Session::Initialized() const { return impl_->initialized.load(); }

Server::Server(Implementation impl, std::string instructions) : st_(std::make_shared<State>()) {
  st_->impl = std::move(impl);
  st_->instructions = std::move(instructions);
}

Server::~Server() = default;

// Replacing in place keeps the tool's position in tools/list. The inner scope releases the lock
// before NotifyAll takes it again.
void Server::AddTool(Tool tool) {
  {
    std::lock_guard lock(st_->mu);
    auto it = std::find_if(st_->tools.begin(), st_->tools.end(), [&](const Tool& t) { return t.Name == tool.Name; });
    if (it != st_->tools.end()) {
      *it = std::move(tool);
    } else {
      st_->tools.push_back(std::move(tool));
    }
  }
  st_->NotifyAll();
}

bool Server::RemoveTool(std::string_view name) { return RemoveTools({std::string(name)}) > 0; }

std::size_t Server::RemoveTools(const std::vector<std::string>& names) {
  std::size_t n = 0;
  {
    std::lock_guard lock(st_->mu);
    n = std::erase_if(st_->tools, [&](const Tool& t) { return std::ranges::find(names, t.Name) != names.end(); });
  }
  if (n > 0) st_->NotifyAll();
  return n;
}

std::vector<Tool> Server::Tools() const {
  std::lock_guard lock(st_->mu);
  return st_->tools;
}

base::Error Server::Serve(const base::Context& parent, int in_fd, int out_fd) {
  auto [ctx, cancel] = base::WithCancelCause(parent);
  jsonrpc::LineWriter out(out_fd);
  std::atomic<bool> failed{false};
  base::Error writeErr;
  std::mutex errMu;
  // Shared by the read loop, the call threads and notifications. The first write error other than
  // a hang-up is kept for the return value; either kind cancels ctx, which stops the calls and
  // wakes the reader.
  Session::Send send = [&](const std::string& line) {
    if (auto err = out.Write(line)) {
      std::lock_guard lock(errMu);
      // A client that stopped reading has hung up, the usual end of a session:
      // answers it no longer reads are no failure.
      if (!writeErr && !base::Is(err, jsonrpc::ErrHungUp)) writeErr = err;
      failed = true;
      cancel({});
    }
  };
  // Declared after the state that send refers to, so even on an early return the session is closed
  // before that state is destroyed.
  Session session(*this, ctx);
  session.SetNotify(send);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return base::New("mcp: pipe failed");
  // When ctx ends, a byte goes into the pipe whose read end the reader holds, so a Serve waiting
  // for input wakes up.
  auto stop = base::AfterFunc(ctx, [w = wake[1]] { (void)!::write(w, "x", 1); });
  jsonrpc::LineReader reader(in_fd, wake[0]);
  std::string line;
  for (;;) {
    auto status = reader.Next(line);
    if (status == jsonrpc::LineReader::Status::kEnd) break;
    if (status == jsonrpc::LineReader::Status::kTooLong) {
      // The ID is null because the line was never decoded.
      send(jsonrpc::EncodeError(nullptr, {jsonrpc::kInvalidRequest, "Invalid Request: line too long"}));
    } else if (line.find_first_not_of(" \t") != std::string::npos) {
      session.Handle(line, send);
    }
    if (failed.load()) break;
  }
  // At the end of input the calls in flight still answer; a failed output or an
  // ended context cancels them.
  if (!failed.load() && !parent.Done().IsSet()) session.Drain();
  session.Close();
  // The callback must be finished before the pipe is closed, or it could write to a descriptor
  // number already reused.
  stop.StopAndWait();
  cancel({});
  ::close(wake[0]);
  ::close(wake[1]);
  out.Close();  // a notification racing the end writes nothing
  // A notification from another thread may still be inside send, so the error is read under its
  // lock.
  std::lock_guard lock(errMu);
  return writeErr;
}

}  // namespace wendloft::mcp
