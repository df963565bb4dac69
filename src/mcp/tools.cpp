/*
 * Turns MCP tool calls into calls on the node's client and packs what comes back into JSON text.
 * newServer registers each tool with a closure that holds the shared tools object, so a call goes
 * from the server through that closure to a method, then to the client, and ends in result or
 * errorResult. Arguments are read by lenient helpers that give an empty value for a missing key or
 * a wrong type. The tools object keeps no task data between calls; its methods share the client,
 * the clock and the node function.
 */
#include "mcp/tools.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "base/format.h"
#include "base/json_codec.h"
#include "model/batch.h"
#include "model/error.h"
#include "model/extension.h"
#include "model/option.h"
#include "model/resource.h"
#include "model/submission.h"

namespace wendloft::mcp {
namespace {

// A missing key, a wrong type and an explicit "" all give "", so callers treat the three alike as
// left out.
std::string Str(const base::Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Members that are not strings are dropped and the rest keep their order: ["en", 5, "zh"] gives
// en, zh.
std::vector<std::string> Strs(const base::Json& args, const char* key) {
  std::vector<std::string> out;
  auto it = args.find(key);
  if (it != args.end() && it->is_array()) {
    for (const auto& m : *it) {
      if (m.is_string()) out.push_back(m.get<std::string>());
    }
  }
  return out;
}

// Gives 0 for anything that is not a number, which callers read as unset. A fraction is cut toward
// zero, so 2.9 gives 2.
std::int64_t Int(const base::Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return 0;
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  // Checked before the signed read: values above INT64_MAX are capped there, where a plain cast
  // would turn them negative.
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
  return it->get<std::int64_t>();
}

// Only a JSON true counts; the string "true" and the number 1 both give false.
bool Bool(const base::Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The plain printed form of a JSON value.
std::string Printed(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole numbers print without a point or exponent, so 1080.0 gives "1080". The finite and size
    // checks come first to keep the cast within int64 range.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
    std::ostringstream out;
    out.precision(17);
    out << d;
    // The shortest text that reads back as the same number.
    for (int p = 1; p <= 17; ++p) {
      std::ostringstream o;
      o.precision(p);
      o << d;
      // For 2.5, one digit prints "2", which reads back unequal; two digits print "2.5", which
      // matches and is returned.
      if (std::stod(o.str()) == d) return o.str();
    }
    return out.str();
  }
  return base::DumpJSON(v);  // integers, and objects and lists inside lists as compact JSON
}

base::Error NotFound() { return model::Errorf("task.not_found"); }

base::Json Briefs(const std::vector<model::Task>& tasks) {
  base::Json out = base::Json::array();
  for (const auto& t : tasks) out.push_back(briefOf(t));
  return out;
}

// Goes through unsigned char because tolower is undefined for negative values other than EOF, and
// bytes of UTF-8 text can be negative as char.
std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

// Splits on whitespace after lowering, so "  MP3 Video " gives mp3, video. An empty or blank query
// gives no words, which catalogMatch takes as matching everything.
std::vector<std::string> queryWords(std::string_view query) {
  std::vector<std::string> words;
  std::istringstream in(Lower(std::string(query)));
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The fields are joined with spaces, and a query word holds no whitespace, so a word cannot match
// across the border of two fields.
bool catalogMatch(const model::CatalogEntry& e, const std::vector<std::string>& words) {
  std::string text = e.ID + " " + e.Name + " " + e.Description;
  for (const auto& h : e.Handlers) text += " " + h;
  text = Lower(text);
  // Words match as substrings in any order: "tube vid" matches "Video from YouTube". all_of is
  // true for an empty list. The words must already be lowered, since only the entry's text is
  // lowered here.
  return std::ranges::all_of(words, [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

// A single value becomes a list of one, so toggles and multi options have the same shape: {"a":
// true, "b": ["x", null, 3.0]} gives a: "true" and b: "x", "3". Anything but an object gives an
// empty selection.
model::Selection selectionOf(const base::Json& options) {
  model::Selection sel;
  if (!options.is_object()) return sel;
  for (auto it = options.begin(); it != options.end(); ++it) {
    std::vector<std::string> texts;
    if (it->is_array()) {
      for (const auto& m : *it) {
        if (!m.is_null()) texts.push_back(Printed(m));
      }
    } else if (!it->is_null()) {
      texts.push_back(Printed(*it));
    }
    // A null, an empty list or a list of nulls adds no key at all, rather than a key with no
    // picks.
    if (!texts.empty()) sel[it.key()] = std::move(texts);
  }
  return sel;
}

// The audio arguments and Quality all write the one "quality" key, so they are tried in order and
// the first that applies wins. With AudioOnly and Quality 1080 the pick is "audio"; the 1080 is
// dropped.
model::Selection downloadIn::selection() const {
  model::Selection sel;
  if (AudioFormat == "mp3") {
    sel["quality"] = {"mp3"};
  } else if (AudioOnly || !AudioFormat.empty()) {
    // A format other than mp3 still asks for audio alone, even when AudioOnly is false.
    sel["quality"] = {"audio"};
  } else if (Quality > 0) {
    // Zero or a negative Quality adds no pick.
    sel["quality"] = {std::to_string(Quality)};
  }
  if (!Subtitles.empty()) sel["subtitles"] = Subtitles;
  if (!Kinds.empty()) sel["kinds"] = Kinds;
  // Runs last so that free options override the named arguments: Quality 1080 with options
  // {"quality": "720"} ends as "720". The whole list under a key is replaced, not merged.
  for (auto& [k, v] : selectionOf(Options)) sel[k] = v;
  return sel;
}

// Keeps no trace of which arguments were present: one left out takes the same value as an empty,
// zero or false one.
downloadIn DownloadArgs(const base::Json& args) {
  downloadIn in;
  in.Input = Str(args, "input");
  in.Inputs = Strs(args, "inputs");
  in.Handler = Str(args, "handler");
  in.SaveDir = Str(args, "save_dir");
  in.Wait = Bool(args, "wait");
  in.Quality = Int(args, "quality");
  in.Subtitles = Strs(args, "subtitles");
  in.AudioOnly = Bool(args, "audio_only");
  in.AudioFormat = Str(args, "audio_format");
  in.Kinds = Strs(args, "kinds");
  if (auto it = args.find("options"); it != args.end() && it->is_object()) in.Options = *it;
  return in;
}

// Progress is a fraction from 0 to 1. While post-processing it restarts from the Post counters, so
// it can fall back after the download part reached 1.
base::Json briefOf(const model::Task& t) {
  double progress = 0;
  if (t.Status == model::kStatusPostProcessing && t.Post) {
    // Done 3 of Total 4 gives 0.75. A Total of 0 gives 1 and avoids the division; min caps a count
    // that runs past its total.
    progress = t.Post->Total > 0 ? std::min(1.0, static_cast<double>(t.Post->Done) / static_cast<double>(t.Post->Total))
                                 : 1.0;
  } else if (t.Size > 0) {
    // Downloaded 50 of Size 200 gives 0.25. With no positive size, progress stays 0 however much
    // has arrived.
    progress = std::min(1.0, static_cast<double>(t.Downloaded) / static_cast<double>(t.Size));
  }
  // Set after the counters, so a completed task shows 1 even when its size is unknown or its
  // counts fall short.
  if (t.Status == model::kStatusCompleted) progress = 1;
  base::Json j = {{"id", t.ID}, {"name", t.Name}, {"status", t.Status}, {"progress", progress},
                  {"size", t.Size}, {"downloaded", t.Downloaded}};
  // From here on fields appear only when they have something to say, so a reader must treat a
  // missing speed, path, error or note as none.
  if (t.Speed != 0) j["speed"] = t.Speed;
  if (!t.Path.empty()) j["path"] = t.Path;
  if (t.Err) j["error"] = ToJSON(*t.Err);
  if (t.Status == model::kStatusPendingConfirm) j["note"] = kPendingNote;
  return j;
}

// Codes are compared exactly. The views point at string literals, so they stay valid after the
// call.
std::string_view HintOf(std::string_view code) {
  if (code == "handler.none") {
    return "No download method matches the input. Give a direct HTTP(S) link, a magnet link or a .torrent path.";
  }
  if (code == "task.save_dir") {
    return "Tools may only save inside the user's download folder. Leave save_dir out, or choose a folder inside it.";
  }
  if (code == "task.not_found") return "No task of that ID. List them with wend_list_tasks.";
  if (code == "node.unreachable") return "Wendloft is not running. Ask the user to open the Wendloft app.";
  return "";
}

ToolResult result(const base::Json& value) { return {base::DumpJSON(value, 2), false}; }

// An error without a code is replaced by "internal", so its own text does not reach the answer.
// The hint key is present even when the hint is empty.
ToolResult errorResult(const base::Error& err) {
  model::Error coded = model::Coded(err).value_or(model::Error{"internal"});
  base::Json j = {{"error", ToJSON(coded)}, {"hint", std::string(HintOf(coded.Code))}};
  return {base::DumpJSON(j), true};
}

// remote_ is null for any client that is not the remote one, and the reads below branch on it. The
// client and clock are held by reference and must outlive this object.
tools::tools(client::Client& c, base::Clock& clock, NodeFunc node)
    : c_(c), remote_(dynamic_cast<remote::Client*>(&c)), clock_(clock), node_(std::move(node)) {
  // A node function passed in wins. The fallback captures the client pointer rather than this, and
  // without a remote client node_ stays empty.
  if (!node_ && remote_) node_ = [r = remote_](const base::Context& ctx) { return r->Node(ctx); };
}

// The local path has one failure, an unknown ID, reported with the code that status tests for. The
// remote path passes on the request's own error.
base::Result<model::Task> tools::getTask(const base::Context& ctx, std::string_view id) {
  if (remote_) return remote_->GetTask(ctx, id);
  auto t = c_.Task(id);
  if (!t) return std::unexpected(NotFound());
  return *t;
}

base::Result<model::Batch> tools::getBatch(const base::Context& ctx, std::string_view id) {
  if (remote_) return remote_->GetBatch(ctx, id);
  auto b = c_.Batch(id);
  if (!b) return std::unexpected(model::Errorf("batch.not_found"));
  return *b;
}

// An empty status means all statuses and a limit of 0 or less means no limit, on both paths.
base::Result<std::vector<model::Task>> tools::listTasks(const base::Context& ctx, const std::string& status,
                                                        int limit) {
  std::vector<model::TaskStatus> statuses;
  if (!status.empty()) statuses.push_back(status);
  if (remote_) return remote_->ListTasks(ctx, statuses, std::max(limit, 0));
  std::vector<model::Task> out;
  for (auto& t : c_.Tasks()) {
    // Counts the matches collected, not the tasks looked at: with limit 2 and a status filter, the
    // scan goes on until two tasks match.
    if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
    if (status.empty() || t.Status == status) out.push_back(std::move(t));
  }
  return out;
}

// Only the remote path can return an error here; the local list is taken as it comes. The two
// reads after this one work the same way.
base::Result<std::vector<model::HandlerInfo>> tools::listHandlers(const base::Context& ctx) {
  if (remote_) return remote_->ListHandlers(ctx);
  return c_.Handlers();
}

base::Result<std::vector<model::Extension>> tools::listExtensions(const base::Context& ctx) {
  if (remote_) return remote_->ListExtensions(ctx);
  return c_.Extensions();
}

base::Result<config::Settings> tools::getSettings(const base::Context& ctx) {
  if (remote_) return remote_->GetSettings(ctx);
  return c_.Settings();
}

// One input goes through Submit and several through SubmitBatch. In both cases the same handler,
// folder and selection apply to every input.
ToolResult tools::download(const base::Context& ctx, const downloadIn& in) {
  std::vector<std::string> inputs;
  if (!in.Input.empty()) inputs.push_back(in.Input);
  // Input goes first, then Inputs in order, with duplicates kept. Input and one entry in Inputs
  // therefore make a batch of two, while Inputs holding one entry is a single submission.
  inputs.insert(inputs.end(), in.Inputs.begin(), in.Inputs.end());
  // The tool's record marks neither argument as required, so the rule that one must be given is
  // kept here.
  if (inputs.empty()) return errorResult(model::Errorf("input.empty"));
  model::Selection sel = in.selection();
  std::vector<model::Task> tasks;
  std::string batchID;
  base::Json failed = base::Json::array();
  if (inputs.size() == 1) {
    model::Submission sub;
    sub.Input = inputs[0];
    sub.Handler = in.Handler;
    sub.SaveDir = in.SaveDir;
    sub.Options = sel;
    sub.Origin = std::string(model::kOriginMCP);
    auto t = c_.Submit(ctx, sub);
    if (!t) return errorResult(t.error());
    tasks.push_back(std::move(*t));
  } else {
    model::BatchSubmission batch;
    // Items is optional and has to be given a value before the loop can push into it.
    batch.Items.emplace();
    for (const auto& input : inputs) {
      model::Submission sub;
      sub.Input = input;
      sub.Handler = in.Handler;
      sub.Options = sel;
      batch.Items->push_back(std::move(sub));
    }
    // Folder and origin are set once on the batch, not on its items as in the single case.
    batch.SaveDir = in.SaveDir;
    batch.Origin = std::string(model::kOriginMCP);
    auto r = c_.SubmitBatch(ctx, batch);
    if (!r) return errorResult(r.error());
    if (r->Tasks) tasks = std::move(*r->Tasks);
    batchID = r->Batch.ID;
    // Inputs that failed do not fail the call: they are listed with their errors beside the tasks
    // that were made.
    if (r->Failed) {
      for (const auto& f : *r->Failed) {
        // Falls back to "internal" as errorResult does, so the hint lookup has a code to work
        // with.
        model::Error e = f.Error.value_or(model::Error{"internal"});
        failed.push_back({{"input", f.Input}, {"error", ToJSON(e)}, {"hint", std::string(HintOf(e.Code))}});
      }
    }
  }
  // Happens after submission, so running out of time is not an error: the answer then shows the
  // tasks as last read.
  if (in.Wait) tasks = wait(ctx, std::move(tasks), kWaitSpan);
  base::Json out = base::Json::object();
  if (inputs.size() > 1 && !batchID.empty()) out["batch_id"] = batchID;
  if (!failed.empty()) out["failed"] = failed;
  out["tasks"] = Briefs(tasks);
  return result(out);
}

// Reads before it sleeps, so tasks that are already settled, or an empty list, return without a
// pause. Waiting for confirmation counts as settled because only the user can move such a task on.
std::vector<model::Task> tools::wait(const base::Context& ctx, std::vector<model::Task> tasks,
                                     std::chrono::nanoseconds span) {
  auto deadline = clock_.Now() + span;
  while (clock_.Now() < deadline && !ctx.Done().IsSet()) {
    bool settled = true;
    for (auto& t : tasks) {
      // A failed read keeps the previous copy, so a passing error does not lose the task from the
      // answer.
      if (auto fresh = getTask(ctx, t.ID)) t = std::move(*fresh);
      // One unsettled task is enough for another round, and each round reads all the tasks again,
      // settled ones too.
      if (t.Status != model::kStatusCompleted && t.Status != model::kStatusFailed &&
          t.Status != model::kStatusPendingConfirm) {
        settled = false;
      }
    }
    if (settled) break;
    // Shortens the last pause to what remains: with 0.4 s left it sleeps 0.4 s, not the full step.
    auto left = deadline - clock_.Now();
    (void)clock_.Sleep(ctx, std::min<std::chrono::nanoseconds>(kWaitStep, left));
  }
  return tasks;
}

// The handler argument picks between two answers of different shape: with it, options and
// resources; without it, the matching methods and the default. Options are ignored when no handler
// is given.
ToolResult tools::resolve(const base::Context& ctx, const base::Json& args) {
  std::string input = Str(args, "input");
  std::string handler = Str(args, "handler");
  if (!handler.empty()) {
    // at would throw on a missing key, so it is called only after contains. Null stands for no
    // options and gives an empty selection.
    base::Json opts = args.contains("options") ? args.at("options") : base::Json(nullptr);
    auto r = c_.ResolveOptions(ctx, input, handler, selectionOf(opts));
    if (!r) return errorResult(r.error());
    base::Json out = base::Json::object();
    // The options key is left out when there is nothing to choose, whereas resources is always
    // present, if only as an empty list.
    if (!r->Options.empty()) {
      base::Json options = base::Json::array();
      for (const auto& o : r->Options) options.push_back(ToJSON(o));
      out["options"] = options;
    }
    base::Json resources = base::Json::array();
    if (r->Resources) {
      for (const auto& res : *r->Resources) resources.push_back(ToJSON(res));
    }
    out["resources"] = resources;
    return result(out);
  }
  auto cands = c_.Candidates(input);
  // Also guards the front() call below, which needs at least one candidate.
  if (cands.empty()) return errorResult(model::Errorf("handler.none"));
  base::Json list = base::Json::array();
  for (const auto& h : cands) list.push_back(ToJSON(h));
  return result(base::Json{{"default", cands.front().ID}, {"handlers", list}});
}

// The ID may name a task or a batch. The task is tried first, so a batch is looked up only when no
// task has that ID.
ToolResult tools::status(const base::Context& ctx, const base::Json& args) {
  std::string id = Str(args, "task_id");
  auto t = getTask(ctx, id);
  // Other failures, such as an unreachable node, skip the batch lookup and are reported as they
  // are.
  if (!t && model::CodeOf(t.error()) == "task.not_found") {
    if (auto b = getBatch(ctx, id)) {
      return result(base::Json{{"batch_id", b->ID},
                               {"completed", b->Completed},
                               {"failed", b->Failed},
                               {"paused", b->Paused},
                               {"pending_confirm", b->Pending},
                               {"running", b->Running},
                               {"speed", b->Speed},
                               {"total", b->Total}});
    }
  }
  // Reached with the task's error when the batch lookup fails too, so an unknown ID answers
  // "task.not_found", never the batch's error.
  if (!t) return errorResult(t.error());
  return result(briefOf(*t));
}

// The status text is passed on unchecked; on the local path an unknown one matches nothing and
// gives an empty list.
ToolResult tools::list(const base::Context& ctx, const base::Json& args) {
  std::string status = Str(args, "status");
  // Clamped before the narrowing cast to int: -5 becomes 0, which means no limit, and 5000000000
  // becomes 2147483647 instead of wrapping.
  std::int64_t limit = std::clamp<std::int64_t>(Int(args, "limit"), 0, INT32_MAX);
  auto out = listTasks(ctx, status, static_cast<int>(limit));
  if (!out) return errorResult(out.error());
  return result(base::Json{{"tasks", Briefs(*out)}});
}

// Pause and resume answer with the task's brief, remove with just the ID.
ToolResult tools::control(const base::Context& ctx, const base::Json& args) {
  std::string id = Str(args, "task_id");
  std::string action = Str(args, "action");
  base::Error err;
  if (action == "pause") {
    err = c_.Pause(id);
  } else if (action == "resume") {
    err = c_.Resume(id);
  } else if (action == "remove") {
    err = c_.Remove(id, false);
    // Returns from inside the branch, because the shared ending reads the task again and a removed
    // one is no longer there to read.
    if (err) return errorResult(err);
    return result(base::Json{{"removed", id}});
  } else {
    // Matching is exact, so "Pause" or an empty action lands here before the client is called.
    return errorResult(
        model::Errorf("api.bad_request", {}, base::Errorf("action %q: pause, resume or remove", action)));
  }
  if (err) return errorResult(err);
  // Read after the action, so the brief shows what the node now reports. If this read fails the
  // call answers with an error although the action itself went through.
  auto t = getTask(ctx, id);
  if (!t) return errorResult(t.error());
  return result(briefOf(*t));
}

// Lists disabled methods as well, told apart by the enabled field. Name, badge and tags are left
// out when empty, and required appears only when true.
ToolResult tools::handlers(const base::Context& ctx, const base::Json&) {
  auto all = listHandlers(ctx);
  if (!all) return errorResult(all.error());
  base::Json list = base::Json::array();
  for (const auto& h : *all) {
    base::Json j = {{"id", h.Handler.ID}};
    if (!h.Handler.Name.empty()) j["name"] = h.Handler.Name;
    j["owner"] = h.Owner;
    if (!h.Handler.Badge.empty()) j["badge"] = h.Handler.Badge;
    if (!h.Handler.Tags.empty()) j["tags"] = h.Handler.Tags;
    j["enabled"] = h.Enabled;
    if (h.Required) j["required"] = true;
    list.push_back(std::move(j));
  }
  return result(base::Json{{"handlers", list}});
}

// A plugin that failed still gets its entry, with the error inside it; only a failure of the
// listing itself makes the call an error.
ToolResult tools::plugins(const base::Context& ctx, const base::Json&) {
  auto all = listExtensions(ctx);
  if (!all) return errorResult(all.error());
  base::Json list = base::Json::array();
  for (const auto& e : *all) {
    base::Json j = {{"id", e.ID}, {"name", e.Name}, {"version", e.Version}, {"status", e.Status}, {"source", e.Source}};
    // Only the IDs of the methods are given; wend_list_handlers has their details.
    std::vector<std::string> ids;
    for (const auto& h : e.Handlers) ids.push_back(h.ID);
    if (!ids.empty()) j["handlers"] = ids;
    if (e.Error) j["error"] = ToJSON(*e.Error);
    if (!e.UpdateAvailable.empty()) j["update_available"] = e.UpdateAvailable;
    list.push_back(std::move(j));
  }
  return result(base::Json{{"plugins", list}});
}

ToolResult tools::searchPlugins(const base::Context& ctx, const base::Json& args) {
  auto cat = c_.Catalog(ctx, false);
  if (!cat) return errorResult(cat.error());
  std::vector<std::string> words = queryWords(Str(args, "query"));
  base::Json list = base::Json::array();
  // A catalog without entries gives an empty plugins list, not an error.
  if (cat->Entries) {
    for (const auto& e : *cat->Entries) {
      if (!catalogMatch(e, words)) continue;
      // The order decides when several flags hold: an installed plugin with an update shows
      // "update", and an installed one that is also incompatible shows "installed".
      std::string state = e.Update ? "update" : e.Installed ? "installed" : e.Incompatible ? "incompatible" : "available";
      base::Json j = {{"id", e.ID}, {"name", e.Name}};
      if (!e.Description.empty()) j["description"] = e.Description;
      j["version"] = e.Version;
      if (!e.Handlers.empty()) j["handlers"] = e.Handlers;
      j["state"] = state;
      if (!e.InstalledVersion.empty()) j["installed_version"] = e.InstalledVersion;
      list.push_back(std::move(j));
    }
  }
  return result(base::Json{{"plugins", list}});
}

// node_ is empty when no function was passed and the client is not remote. The answer is a list
// although it holds one node.
ToolResult tools::nodes(const base::Context& ctx, const base::Json&) {
  if (!node_) return errorResult(model::Errorf("node.unreachable"));
  auto n = node_(ctx);
  if (!n) return errorResult(n.error());
  return result(base::Json{{"nodes", base::Json::array({ToJSON(*n)})}});
}

// The caller gets both halves, and the client and clock passed in must outlive them, since the
// tools hold only references.
std::pair<std::unique_ptr<Server>, std::shared_ptr<tools>> newServer(client::Client& c, base::Clock& clock,
                                                                      NodeFunc node, std::string version) {
  auto server = std::make_unique<Server>(
      Implementation{std::string(kServerName), std::string(kServerTitle), std::move(version)},
      std::string(kInstructions));
  // Shared because each tool's closure keeps its own copy, besides the one returned.
  auto t = std::make_shared<tools>(c, clock, std::move(node));
  using K = ArgType;
  // Registers a tool whose method takes the raw JSON arguments. It captures by reference, which is
  // fine because it is used only inside this function.
  auto add = [&](std::string name, Annotations hints, std::vector<Arg> args, std::string desc,
                 ToolResult (tools::*fn)(const base::Context&, const base::Json&)) {
    Tool tool;
    tool.Name = std::move(name);
    tool.Description = std::move(desc);
    tool.Args = std::move(args);
    tool.Hints = hints;
    // Captures t and fn by value, since this closure is stored in the server and runs after
    // newServer has returned.
    tool.Fn = [t, fn](const base::Context& ctx, const base::Json& a) { return ((*t).*fn)(ctx, a); };
    server->AddTool(std::move(tool));
  };
  const Annotations readOnly{.ReadOnly = true};
  // Built by hand because download takes a downloadIn, so its signature does not fit the add
  // helper.
  Tool dl;
  dl.Name = "wend_download";
  dl.Description =
      "Download links: HTTP(S) URLs, magnet links, or paths of .torrent files. Give input for one, or inputs for "
      "several, which make a batch; a playlist makes a batch of its videos. Returns the tasks, and the batch's ID. "
      "With wait, waits up to 10 minutes for them to end.";
  // The names must match the keys that DownloadArgs reads; a name changed in one place only would
  // make the argument silently count as left out.
  dl.Args = {
      {"input", K::kString, false, "a link to download: HTTP(S), magnet, or a .torrent path"},
      {"inputs", K::kStrings, false, "several links to download"},
      {"handler", K::kString, false,
       "the download method's ID, from wend_resolve or wend_list_handlers; the default when left out"},
      {"save_dir", K::kString, false, "a folder inside the user's download folder; that folder when left out"},
      {"wait", K::kBoolean, false, "wait for the tasks to end, up to 10 minutes"},
      {"quality", K::kInteger, false, "videos: the tallest quality, in lines (1080); the best when left out"},
      {"subtitles", K::kStrings, false, "videos: subtitle languages, as zh or en, each taking its variants"},
      {"audio_only", K::kBoolean, false, "videos: the audio alone"},
      {"audio_format", K::kString, false, "videos: mp3 to convert the audio alone to; as served when left out"},
      {"kinds", K::kStrings, false,
       "torrents: the kinds of files to download (video, audio, image, doc, archive, app, data); all when left out"},
      {"options", K::kObject, false,
       "the download method's own options, by key, as wend_resolve lists them: a value, or a list of values for a "
       "multi option; true or false for a toggle"},
  };
  dl.Hints.OpenWorld = true;
  dl.Fn = [t](const base::Context& ctx, const base::Json& a) { return t->download(ctx, DownloadArgs(a)); };
  server->AddTool(std::move(dl));
  // Input is required here, unlike in wend_download, as there is no list form to give instead. The
  // third field of each argument is that flag.
  add("wend_resolve", readOnly,
      {{"input", K::kString, true, "the link to resolve"},
       {"handler", K::kString, false, "a download method's ID: resolve with it, rather than list the methods"},
       {"options", K::kObject, false,
        "what you chose of the options a first resolve listed, by key, for methods whose choices change what they "
        "resolve"}},
      "Without downloading: the download methods that match an input, the default first; or, with handler, the "
      "resources it resolves to and the options it asks the user to choose (quality, subtitles...): pass what you "
      "choose as options to wend_download.",
      &tools::resolve);
  add("wend_task_status", readOnly, {{"task_id", K::kString, true, "the task's ID, or a batch's"}},
      "A task's status and progress, by its ID.", &tools::status);
  add("wend_list_tasks", readOnly,
      {{"status", K::kString, false, "one status to list, all when left out"},
       {"limit", K::kInteger, false, "the most tasks to list"}},
      "List tasks, in the queue's order; status filters them (pending_confirm, queued, downloading, paused, "
      "post_processing, completed, failed), limit counts them.",
      &tools::list);
  // One hint covers all three actions, so pausing is marked destructive along with removing.
  add("wend_control_task", Annotations{.Destructive = true},
      {{"task_id", K::kString, true, "the task's ID"}, {"action", K::kString, true, "pause, resume or remove"}},
      "Pause, resume or remove a task. Removing keeps the files it downloaded.", &tools::control);
  add("wend_list_handlers", readOnly, {},
      "The download methods of the user's node, builtin and from plugins, with whether each is on. Use an id as "
      "handler in wend_download or wend_resolve to choose a method; wend_resolve lists the ones that match a link.",
      &tools::handlers);
  add("wend_list_plugins", readOnly, {},
      "The plugins installed on the user's node: what each is, its status and the download methods it adds. "
      "Read-only: the user installs and manages plugins in Wendloft.",
      &tools::plugins);
  add("wend_search_plugins", readOnly,
      {{"query", K::kString, false,
        "words to look for in the plugin's id, name, description and methods; empty for all"}},
      "The plugins of Wendloft's official repository that match the words (all of them when none): what each does, "
      "which sites, whether the user has it and whether it has a newer version. Read-only: to add one, tell the "
      "user, who installs it in Wendloft (Plugins page) or with `wend ext install <id>`.",
      &tools::searchPlugins);
  add("wend_list_nodes", readOnly, {}, "The Wendloft nodes this server reaches, and what they can do.",
      &tools::nodes);
  return {std::move(server), std::move(t)};
}

}  // namespace wendloft::mcp
