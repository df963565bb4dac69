// The node, task, batch, settings and desktop routes.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "api/internal.h"
#include "base/json_codec.h"
#include "base/json_text.h"
#include "base/path.h"
#include "base/sync.h"
#include "base/url.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "embed/api_openapi.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/json_text.h"
#include "model/submission.h"

namespace wendloft::api {

namespace {

// The browser extension (its native host, or the extension itself from its origin) and AI
// tools: their tasks are saved within the save folder.
bool HeldWithinSaveDir(const Request& req) {
  const model::Origin kind = ClientKind(req);
  return kind == model::kOriginBrowserExt || kind == model::kOriginMCP || !req.Header("Origin").empty();
}

struct LimitBody {
  std::int64_t BytesPerSecond = 0;
};
struct ScheduleBody {
  std::optional<base::Time> StartAt{};
};
struct ConfirmBody {
  bool Start = false;
};
struct RetryBody {
  std::string Handler{};
};
struct PasswordBody {
  std::string Password{};
};
struct FilesBody {
  std::optional<std::vector<int>> Select{};
};
struct RouteBody {
  std::string Input{};
  std::optional<model::Resource> Resource{};
};
struct ResolveBody {
  std::string Input{};
  std::string Handler{};
  model::Selection Options{};
};
struct AddWindowBody {
  std::string Input{};
  std::map<std::string, std::string> Header{};
  std::vector<model::Cookie> Cookies{};
};
struct BatchWindowBody {
  std::vector<std::string> Links{};
  std::map<std::string, std::string> Header{};
  std::vector<model::Cookie> Cookies{};
};

}  // namespace
}  // namespace wendloft::api

namespace wendloft::base {
using namespace wendloft::api;
#define WL_API_FIELDS(T, ...)                               \
  template <>                                               \
  struct JsonFields<T> {                                    \
    static constexpr std::string_view kName = #T;           \
    static auto Fields() { return std::tuple(__VA_ARGS__); } \
  };
WL_API_FIELDS(LimitBody, Field("bytes_per_second", &LimitBody::BytesPerSecond))
WL_API_FIELDS(ScheduleBody, Field("start_at", &ScheduleBody::StartAt))
WL_API_FIELDS(ConfirmBody, Field("start", &ConfirmBody::Start))
WL_API_FIELDS(RetryBody, Field("handler", &RetryBody::Handler))
WL_API_FIELDS(PasswordBody, Field("password", &PasswordBody::Password))
WL_API_FIELDS(FilesBody, Field("select", &FilesBody::Select))
WL_API_FIELDS(RouteBody, Field("input", &RouteBody::Input), Field("resource", &RouteBody::Resource))
WL_API_FIELDS(ResolveBody, Field("input", &ResolveBody::Input), Field("handler", &ResolveBody::Handler),
              Field("options", &ResolveBody::Options))
WL_API_FIELDS(AddWindowBody, Field("input", &AddWindowBody::Input), Field("header", &AddWindowBody::Header),
              Field("cookies", &AddWindowBody::Cookies))
WL_API_FIELDS(BatchWindowBody, Field("links", &BatchWindowBody::Links), Field("header", &BatchWindowBody::Header),
              Field("cookies", &BatchWindowBody::Cookies))
#undef WL_API_FIELDS
}  // namespace wendloft::base

namespace wendloft::api {

base::Error decode(const Request& req, base::Json& out) {
  auto j = ParseBody(req);
  if (!j) return j.error();
  out = std::move(*j);
  return {};
}

template <class T>
base::Error decode(const Request& req, T& out) {
  base::Json j;
  if (auto err = decode(req, j)) return err;
  if (auto err = base::DecodeJSON(j, out)) return BadRequest(err);
  return {};
}

// The submit body: a Submission and "inputs".
base::Error DecodeSubmit(const Request& req, model::Submission& sub,
                         std::optional<std::vector<std::string>>& inputs) {
  base::Json j;
  if (auto err = decode(req, j)) return err;
  if (auto err = base::DecodeJSON(j, sub)) return BadRequest(err);
  inputs.reset();
  if (!j.is_object()) return {};
  const base::Json* found = nullptr;
  if (auto it = j.find("inputs"); it != j.end()) found = &*it;
  else
    for (const auto& [k, v] : j.items())
      if (base::EqualFoldASCII(k, "inputs")) {
        found = &v;
        break;
      }
  if (found && !found->is_null()) {
    std::vector<std::string> list;
    if (auto err = base::DecodeJSON(*found, list)) return BadRequest(err);
    inputs = std::move(list);
  }
  return {};
}

namespace {

// Whether the path lies within the folder, compared lexically.
bool Within(std::string_view folder, std::string_view path) {
  auto rel = base::Rel(base::Clean(folder), base::Clean(path));
  if (!rel) return false;
  if (*rel == ".." || rel->starts_with("../") || base::IsAbs(*rel)) return false;
  return true;
}

// The path with every symbolic link of its folders resolved, the last element kept as
// it is (removing a link removes the link alone).
std::string Resolved(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(base::Clean(path));
  auto parent = std::filesystem::weakly_canonical(p.parent_path(), ec);
  if (ec) return base::Clean(path);
  return base::Clean((parent / p.filename()).string());
}

std::string ResolvedDir(const std::string& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(base::Clean(dir)), ec);
  return ec ? base::Clean(dir) : base::Clean(p.string());
}

// Whether removing the file at path stays inside the folder: within it once links are
// resolved, and never the folder itself.
bool SafeToDelete(const std::string& folder, const std::string& path) {
  if (folder.empty()) return false;
  const std::string dir = ResolvedDir(folder);
  const std::string target = Resolved(path);
  return target != dir && Within(dir, target) && Within(folder, path);
}

std::string QueryFirst(const Request& req, std::string_view key) { return req.Query().Get(key); }

// Segments, pieces, files and history are left out of lists.
void Slim(model::Task& t) {
  t.Segments.clear();
  t.Pieces = {};
  t.Files.clear();
  t.History.clear();
}

// Tasks whose text one thread makes at a time, the threads that make them, and the batches
// that may wait for one.
constexpr std::size_t kListBatch = 256;
constexpr int kListWriters = 4;
constexpr std::size_t kListQueue = 16;

// The JSON text of a task list, made a batch of tasks at a time on a few threads side by
// side; each batch's text joins the answer as soon as those before it have, on the thread
// that made it, so that the caller only hands the tasks over. The first batch is written
// on the caller's thread; threads start with the second, so that a short list starts none.
// The tasks go into slots that go round from batch to batch, keeping their room.
class ListText {
 public:
  // about: the bytes the whole text is expected to take (0: unknown).
  explicit ListText(std::size_t about = 0) {
    out_.reserve(about + about / 8 + 3);
    out_ += '[';
  }
  ~ListText() { stop(); }
  ListText(const ListText&) = delete;
  ListText& operator=(const ListText&) = delete;

  // Takes the task's content over, giving the record back what a slot held before: the
  // record is the caller's to fill again, the room of its fields kept.
  void Add(model::Task& t) {
    if (!open_) open_ = take();
    Slots& s = *open_->slots;
    if (s.n == s.tasks.size()) s.tasks.emplace_back();
    std::swap(s.tasks[s.n], t);
    ++s.n;
    ++count_;
    if (s.n == kListBatch) hand();
  }

  std::size_t Count() const { return count_; }

  std::string Finish() {
    if (open_) hand();
    stop();
    join();  // nothing is left by now; kept for a list whose threads never started
    out_ += "]\n";
    return std::move(out_);
  }

 private:
  struct Slots {
    std::vector<model::Task> tasks;
    std::size_t n = 0;  // the ones in use
  };
  struct Part {
    std::unique_ptr<Slots> slots;  // handed back once the text is made
    std::string text;
    std::size_t about = 0;  // the bytes the text is expected to take
    bool done = false;  // guarded by mu_
  };

  std::shared_ptr<Part> take() {
    auto p = std::make_shared<Part>();
    if (auto s = spare_.TryPop()) p->slots = std::move(*s);
    else p->slots = std::make_unique<Slots>();
    p->slots->tasks.reserve(kListBatch);
    return p;
  }

  void write(Part& p) {
    p.text.reserve(p.about);
    Slots& s = *p.slots;
    for (std::size_t i = 0; i < s.n; ++i) {
      if (!p.text.empty()) p.text += ',';
      Slim(s.tasks[i]);
      base::AppendJSON(p.text, s.tasks[i]);
    }
    s.n = 0;
    (void)spare_.TryPush(std::move(p.slots));
    std::lock_guard lock(mu_);
    p.done = true;
  }

  // Appends the texts made, in the list's order, up to the first one still being made. One
  // thread appends at a time; a text finished meanwhile is taken by that thread's next turn.
  void join() {
    std::unique_lock lock(mu_);
    if (joining_) return;
    joining_ = true;
    while (joined_ < parts_.size() && parts_[joined_]->done) {
      std::shared_ptr<Part> p = parts_[joined_++];
      lock.unlock();
      if (!p->text.empty()) {
        if (out_.size() > 1) out_ += ',';
        out_ += p->text;
        std::string().swap(p->text);
      }
      lock.lock();
    }
    joining_ = false;
  }

  void hand() {
    std::shared_ptr<Part> p = std::move(open_);
    bool first;
    {
      std::lock_guard lock(mu_);
      parts_.push_back(p);
      first = parts_.size() == 1;
    }
    if (first) {
      write(*p);
      perTask_ = p->text.size() / kListBatch + 16;
      join();
      return;
    }
    p->about = perTask_ * p->slots->n;
    if (writers_.empty()) {
      for (int i = 0; i < kListWriters; ++i) {
        writers_.emplace_back([this] {
          for (;;) {
            auto next = queue_.Pop(base::Background());
            if (!next) return;
            write(**next);
            join();
          }
        });
      }
    }
    (void)queue_.Push(base::Background(), std::move(p));
  }

  void stop() {
    queue_.Close();
    writers_.clear();  // joined
  }

  std::size_t count_ = 0;
  std::size_t perTask_ = 0;  // bytes, from the first batch
  std::shared_ptr<Part> open_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Part>> parts_;  // in the list's order; guarded by mu_
  std::size_t joined_ = 0;  // the parts appended to out_; guarded by mu_
  bool joining_ = false;  // a thread is appending; guarded by mu_
  std::string out_;  // appended to by the thread that set joining_
  base::Queue<std::shared_ptr<Part>> queue_{kListQueue};
  base::Queue<std::unique_ptr<Slots>> spare_{kListQueue + kListWriters + 2};
  std::vector<std::jthread> writers_;
};

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

Response BatchAnswer(const base::Result<model::BatchResult>& res) {
  if (!res) return fail(res.error());
  const bool none = !res->Tasks || res->Tasks->empty();
  const bool failures = res->Failed && !res->Failed->empty();
  std::string body;
  base::AppendJSON(body, *res);
  body += '\n';
  return replyText(none && failures ? 422 : 201, std::move(body));
}

std::vector<std::string> BatchLinks(const std::vector<std::string>& links) {
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : links) {
    std::string link(base::TrimSpace(raw));
    if (link.size() > kMaxBatchLink) continue;
    if (link.find_first_of("\r\n\t ") != std::string::npos) continue;
    auto u = base::ParseURL(link);
    if (!u || u->Host.empty()) continue;
    const std::string scheme = base::ToLowerASCII(u->Scheme);
    if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "ftps") continue;
    if (!seen.insert(link).second) continue;
    kept.push_back(std::move(link));
  }
  return kept;
}

}  // namespace

void Server::Impl::RegisterNode() {
  mux.Handle("GET", "/v1/openapi.json", [](const Request&, const PathParams&) {
    std::string_view doc;
    for (const auto& f : embed::api_openapi()) doc = f.data;
    return Response{.status = 200, .headers = {{"Content-Type", "application/json; charset=utf-8"}},
                    .body = std::string(doc)};
  });
  mux.Handle("GET", "/v1/node", [this](const Request&, const PathParams&) {
    model::NodeInfo info = opts.Info;
    const model::Overview ov = c.Overview();
    const config::Settings s = c.Settings();
    info.ProtocolVersion = "1";
    info.Name = ov.NodeName;
    info.FreeSpace = ov.FreeSpace;
    info.DownloadDirs = std::vector<std::string>{s.SaveDir};
    return reply(200, base::EncodeJSON(info));
  });
  mux.Handle("GET", "/v1/overview",
             [this](const Request&, const PathParams&) { return reply(200, base::EncodeJSON(c.Overview())); });
}

void Server::Impl::RegisterTasks() {
  mux.Handle("GET", "/v1/tasks", [this](const Request& req, const PathParams&) {
    const base::Values q = req.Query();
    const std::string batch = q.Get("batch");
    const std::string status = q.Get("status");
    const auto wanted = status.empty() ? std::vector<std::string>{} : Split(status, ',');
    std::optional<unsigned long long> limit;
    if (std::string text = q.Get("limit"); !text.empty()) {
      long long n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec == std::errc() && end == text.data() + text.size() && n >= 0) limit = static_cast<unsigned long long>(n);
    }
    // Written as text from the node's records as they come: no tree of them is made, and
    // the texts are made side by side while the node goes on handing over the next ones.
    const bool whole = batch.empty() && status.empty() && !limit;
    ListText list(whole ? lastListSize.load(std::memory_order_relaxed) : 0);
    c.ListTasks([&](model::Task& t) {
      if (limit && list.Count() >= *limit) return;
      if (!batch.empty() && t.BatchID != batch) return;
      if (!status.empty() && std::find(wanted.begin(), wanted.end(), t.Status) == wanted.end()) return;
      list.Add(t);
    });
    std::string body = list.Finish();
    if (whole) lastListSize.store(body.size(), std::memory_order_relaxed);
    return replyText(200, std::move(body));
  });

  mux.Handle("POST", "/v1/tasks", [this](const Request& req, const PathParams&) {
    model::Submission sub;
    std::optional<std::vector<std::string>> inputs;
    if (auto err = DecodeSubmit(req, sub, inputs)) return fail(err);
    sub.Origin = ClientKind(req);
    if (!inputs) {
      auto task = c.Submit(req.ctx, sub);
      if (!task) return fail(task.error());
      return reply(201, base::EncodeJSON(*task));
    }
    model::BatchSubmission batch;
    batch.Items.emplace();
    for (const auto& in : *inputs) batch.Items->push_back(model::Submission{.Input = in, .Handler = sub.Handler});
    batch.SaveDir = sub.SaveDir;
    batch.Origin = sub.Origin;
    batch.StartAt = sub.StartAt;
    return BatchAnswer(c.SubmitBatch(req.ctx, batch));
  });

  mux.Handle("GET", "/v1/tasks/{id}", [this](const Request&, const PathParams& p) {
    const std::string& id = p.at("id");
    auto t = c.Task(id);
    if (!t) return fail(model::Errorf(model::code::kTaskNotFound, {{"ID", id}}));
    return reply(200, base::EncodeJSON(*t));
  });

  mux.Handle("POST", "/v1/batches", [this](const Request& req, const PathParams&) {
    model::BatchSubmission batch;
    if (auto err = decode(req, batch)) return fail(err);
    batch.Origin = ClientKind(req);
    return BatchAnswer(c.SubmitBatch(req.ctx, batch));
  });
  mux.Handle("GET", "/v1/batches",
             [this](const Request&, const PathParams&) { return reply(200, base::EncodeJSON(c.Batches())); });
  mux.Handle("GET", "/v1/batches/{id}", [this](const Request&, const PathParams& p) {
    const std::string& id = p.at("id");
    auto b = c.Batch(id);
    if (!b) return fail(model::Errorf(model::code::kBatchNotFound, {{"ID", id}}));
    return reply(200, base::EncodeJSON(*b));
  });

  mux.Handle("DELETE", "/v1/tasks/{id}", [this](const Request& req, const PathParams& p) {
    const std::string& id = p.at("id");
    const std::string flag = QueryFirst(req, "delete_files");
    const bool files = flag == "1" || flag == "true";
    if (files) {
      if (auto t = c.Task(id); t && !t->Path.empty()) {
        const config::Settings s = c.Settings();
        bool ok = SafeToDelete(s.SaveDir, t->Path);
        if (ok && !t->SaveDir.empty()) ok = SafeToDelete(t->SaveDir, t->Path);
        if (!ok) return fail(model::Errorf(model::code::kTaskSaveDir, {{"Dir", base::Dir(t->Path)}}));
      }
    }
    if (auto err = c.Remove(id, files)) return fail(err);
    return noContent();
  });

  // The task actions answer the task as it is after, or 204 when it is gone.
  auto action = [this](std::string name, std::function<base::Error(const Request&, const std::string&)> run) {
    mux.Handle("POST", "/v1/tasks/{id}/" + name, [this, run](const Request& req, const PathParams& p) {
      const std::string& id = p.at("id");
      if (auto err = run(req, id)) return fail(err);
      auto t = c.Task(id);
      if (!t) return noContent();
      return reply(200, base::EncodeJSON(*t));
    });
  };
  // A task that an AI tool added waits for the user: the tool cannot start it itself. The
  // state is only ever a task's first, so nothing can bring a task back into it after
  // the look.
  auto awaitsUser = [this](const Request& req, const std::string& id, std::string_view to) -> base::Error {
    if (ClientKind(req) != model::kOriginMCP) return {};
    auto t = c.Task(id);
    if (!t || t->Status != model::kStatusPendingConfirm) return {};
    return model::Errorf(model::code::kTaskBadState, {{"From", t->Status}, {"To", std::string(to)}});
  };
  action("pause", [this](const Request&, const std::string& id) { return c.Pause(id); });
  action("resume", [this, awaitsUser](const Request& req, const std::string& id) {
    if (auto err = awaitsUser(req, id, model::kStatusQueued)) return err;
    return c.Resume(id);
  });
  action("top", [this, awaitsUser](const Request& req, const std::string& id) {
    if (auto err = awaitsUser(req, id, "top")) return err;
    return c.MoveToTop(id);
  });
  action("limit", [this](const Request& req, const std::string& id) {
    LimitBody b;
    if (auto err = decode(req, b)) return err;
    return c.SetTaskLimit(id, b.BytesPerSecond);
  });
  action("schedule", [this, awaitsUser](const Request& req, const std::string& id) {
    ScheduleBody b;
    if (auto err = decode(req, b)) return err;
    if (auto err = awaitsUser(req, id, "scheduled")) return err;
    return c.ScheduleStart(id, b.StartAt.value_or(base::kZeroTime));
  });
  action("confirm", [this, awaitsUser](const Request& req, const std::string& id) {
    ConfirmBody b;
    if (auto err = decode(req, b)) return err;
    if (b.Start) {
      if (auto err = awaitsUser(req, id, model::kStatusQueued)) return err;
    }
    return c.Confirm(id, b.Start);
  });
  action("retry", [this, awaitsUser](const Request& req, const std::string& id) {
    RetryBody b;
    if (auto err = decode(req, b)) return err;
    if (auto err = awaitsUser(req, id, "reassigned")) return err;
    return c.RetryWith(id, b.Handler);
  });
  action("post-password", [this](const Request& req, const std::string& id) {
    PasswordBody b;
    if (auto err = decode(req, b)) return err;
    return c.PostPassword(id, b.Password);
  });
  action("post-skip", [this](const Request&, const std::string& id) { return c.PostSkip(id); });
  action("files", [this](const Request& req, const std::string& id) {
    FilesBody b;
    if (auto err = decode(req, b)) return err;
    return c.SelectFiles(id, b.Select);
  });

  mux.Handle("POST", "/v1/actions/pause-all", [this](const Request&, const PathParams&) {
    c.PauseAll();
    return noContent();
  });
  mux.Handle("POST", "/v1/actions/resume-all", [this](const Request&, const PathParams&) {
    c.ResumeAll();
    return noContent();
  });
  mux.Handle("GET", "/v1/candidates", [this](const Request& req, const PathParams&) {
    return reply(200, base::EncodeJSON(c.Candidates(QueryFirst(req, "input"))));
  });
  mux.Handle("GET", "/v1/engines",
             [this](const Request&, const PathParams&) { return reply(200, base::EncodeJSON(c.Engines())); });
  mux.Handle("POST", "/v1/route", [this](const Request& req, const PathParams&) {
    RouteBody b;
    if (auto err = decode(req, b)) return fail(err);
    return reply(200, base::EncodeJSON(c.RoutePreview(b.Input, b.Resource)));
  });
  mux.Handle("GET", "/v1/resolve", [this](const Request& req, const PathParams&) {
    const base::Values q = req.Query();
    auto res = c.Resolve(req.ctx, q.Get("input"), q.Get("handler"));
    if (!res) return fail(res.error());
    if (res->empty()) return reply(200, nullptr);
    return reply(200, base::EncodeJSON(*res));
  });
  mux.Handle("POST", "/v1/resolve", [this](const Request& req, const PathParams&) {
    ResolveBody b;
    if (auto err = decode(req, b)) return fail(err);
    auto res = c.ResolveOptions(req.ctx, b.Input, b.Handler, b.Options);
    if (!res) return fail(res.error());
    return reply(200, base::EncodeJSON(*res));
  });
}

void Server::Impl::RegisterSettings() {
  mux.Handle("GET", "/v1/settings",
             [this](const Request&, const PathParams&) { return reply(200, base::EncodeJSON(c.Settings())); });
  mux.Handle("PUT", "/v1/settings", [this](const Request& req, const PathParams&) {
    // Keys the body leaves out keep their current values.
    config::Settings s = c.Settings();
    const std::string current = s.SaveDir;
    if (auto err = decode(req, s)) return fail(err);
    // The clients whose tasks are held within the save folder do not move it elsewhere:
    // every later task of theirs would follow it.
    if (HeldWithinSaveDir(req) && base::Clean(s.SaveDir) != base::Clean(current) &&
        !config::Within(current, s.SaveDir)) {
      return fail(model::Errorf(model::code::kSettingsInvalid, {},
                                base::New("api: this client keeps the save folder within the current one")));
    }
    if (auto err = c.SetSettings(s)) return fail(err);
    return reply(200, base::EncodeJSON(c.Settings()));
  });
  mux.Handle("PUT", "/v1/speed-limit", [this](const Request& req, const PathParams&) {
    LimitBody b;
    if (auto err = decode(req, b)) return fail(err);
    c.SetSpeedLimit(b.BytesPerSecond);
    return noContent();
  });
}

void Server::Impl::RegisterDesktop() {
  // Without a window these answer 501 before anything of the request is read.
  auto guarded = [this](std::string pattern,
                        std::function<base::Error(api::Desktop&, const Request&, const PathParams&)> fn) {
    mux.Handle("POST", std::move(pattern), [this, fn](const Request& req, const PathParams& p) {
      if (!opts.Desktop) return fail(model::Errorf(model::code::kNodeNoDesktop));
      if (auto err = fn(*opts.Desktop, req, p)) return fail(err);
      return noContent();
    });
  };
  guarded("/v1/actions/add-window", [](api::Desktop& d, const Request& req, const PathParams&) {
    AddWindowBody b;
    if (!req.content_length || *req.content_length != 0 || req.body_too_large)
      if (auto err = decode(req, b)) return err;
    if (b.Input.size() > kMaxAddInput || b.Header.size() > kMaxDesktopHeaders ||
        b.Cookies.size() > kMaxDesktopCookies)
      return BadRequest();
    d.ShowAdd(b.Input, b.Header, b.Cookies);
    return base::Error{};
  });
  guarded("/v1/actions/batch-window", [](api::Desktop& d, const Request& req, const PathParams&) {
    BatchWindowBody b;
    if (auto err = decode(req, b)) return err;
    auto kept = BatchLinks(b.Links);
    if (kept.empty() || b.Links.size() > kMaxBatchLinks || b.Header.size() > kMaxDesktopHeaders ||
        b.Cookies.size() > kMaxDesktopCookies)
      return BadRequest();
    d.ShowBatch(kept, b.Header, b.Cookies);
    return base::Error{};
  });
  guarded("/v1/tasks/{id}/open", [this](api::Desktop& d, const Request&, const PathParams& p) {
    const std::string& id = p.at("id");
    auto t = c.Task(id);
    if (!t) return model::Errorf(model::code::kTaskNotFound, {{"ID", id}});
    if (t->Status != model::kStatusCompleted)
      return model::Errorf(model::code::kTaskBadState, {{"From", t->Status}, {"To", "open"}});
    d.Open(*t);
    return base::Error{};
  });
  guarded("/v1/tasks/{id}/reveal", [this](api::Desktop& d, const Request&, const PathParams& p) {
    const std::string& id = p.at("id");
    auto t = c.Task(id);
    if (!t) return model::Errorf(model::code::kTaskNotFound, {{"ID", id}});
    d.Reveal(*t);
    return base::Error{};
  });
}

}  // namespace wendloft::api
