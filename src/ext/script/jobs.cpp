// Engine jobs: one engine function of a script plugin run for one job, and the host
// functions through which the engine reports back.
#include "ext/script/jobs.h"

#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "ext/script/convert.h"
#include "ext/script/extractor.h"
#include "ext/script/host.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

using Args = std::vector<sandbox::HostArg>;
using HostFunc = sandbox::HostFunc;

// The index in the message is zero-based, so a missing first argument reads "argument 0 is
// missing". A value of another type is refused, not converted to text.
base::Result<std::string> textArg(const Args& args, std::size_t i) {
  if (i >= args.size()) return base::Fail(base::Errorf("argument %d is missing", i));
  if (!args[i].Value.is_string()) return base::Fail(base::Errorf("argument %d must be a string", i));
  return args[i].Value.get<std::string>();
}

// The engine state of the call ctx belongs to; an error naming the script-side function
// outside an engine job.
base::Result<engineState*> engineOf(const base::Context& ctx, std::string_view fn) {
  engineState* const* es = ctx.Value(engineKey);
  // A key that is absent and a key that holds a null pointer both count as being outside an engine
  // job.
  if (!es || !*es) return base::Fail(base::Errorf("%s is for a download engine", fn));
  return *es;
}

// The last element of a path, either separator counting.
std::string_view lastElement(std::string_view p) {
  // The result is a view into p, so it must not outlive the string behind p. "sub/video.mp4" gives
  // "video.mp4", while a path that ends in a separator gives an empty view, which reserve refuses.
  const auto sep = p.find_last_of("/\\");
  return sep == std::string_view::npos ? p : p.substr(sep + 1);
}

}  // namespace

std::optional<std::int64_t> reportFigure(const base::Json& v) {
  // Integers are compared as integers because a double could not tell the bound from its
  // neighbour: 2^62 + 1 would round to 2^62 and pass. Unsigned values are compared before the cast
  // to the signed type.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(kMaxReportFigure)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    const auto i = v.get<std::int64_t>();
    if (i < 0 || i > kMaxReportFigure) return std::nullopt;
    return i;
  }
  double d = 0;
  if (v.is_number_float()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    // The whole text must be used up: "1e3" parses to 1000, while "12x" stops at the x and is
    // refused.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // from_chars also accepts texts such as "inf" and "nan", so finiteness is checked for strings as
  // well as numbers. The sign is checked before truncation, which refuses -0.5 although it would
  // truncate to zero. The upper bound keeps the cast below within the range of int64.
  if (!std::isfinite(d) || d < 0 || d > static_cast<double>(kMaxReportFigure)) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(d));
}

// The budget starts full, so a new job can spend its whole burst at once before the rate matters.
engineState::engineState(CallState& st, EngineHooks hooks, base::CancelFunc cancel, std::string dir, double rate,
                         double burst, base::Clock& clock)
    : st_(st),
      hooks_(std::move(hooks)),
      cancel_(std::move(cancel)),
      dir_(std::move(dir)),
      rate_(rate),
      burst_(burst),
      clock_(clock),
      tokens_(burst),
      last_(clock.Now()) {}

// A token bucket: each call first adds elapsed seconds times rate_, capped at burst_, then takes
// one token. With rate 1 and burst 20, twenty calls in quick succession pass and the next one
// fails unless about a second has gone by.
base::Error engineState::pulse() {
  {
    std::lock_guard lock(mu_);
    const base::Time now = clock_.Now();
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    // The max keeps a clock that steps back from taking tokens away.
    tokens_ = std::min(burst_, tokens_ + std::max(0.0, elapsed) * rate_);
    last_ = now;
    if (tokens_ >= 1) {
      tokens_ -= 1;
      return {};
    }
  }
  // The lock is already released here, so neither fail nor the cancel function runs with mu_ held.
  // The same error is recorded, used as the cancel cause and returned to the caller.
  base::Error err = st_.fail(limit("callbacks"));
  cancel_(err);
  return err;
}

// Merges the report into a copy of the last one, so keys left out keep their values: { downloaded:
// 10 } followed by { size: 100 } hands the hook 10 of 100. A report that is not an object changes
// nothing but still reaches the hook. Unknown keys are ignored.
base::Error engineState::progress(const base::Json& report) {
  EngineProgress next;
  {
    std::lock_guard lock(mu_);
    next = prog_;
    if (report.is_object()) {
      for (const auto& [k, v] : report.items()) {
        if (k == "path" || k == "remote") {
          // A path or remote that is not a string clears the stored one instead of failing the
          // report.
          std::string t = v.is_string() ? v.get<std::string>() : std::string();
          (k == "path" ? next.Path : next.Remote) = std::move(t);
        } else if (k == "downloaded" || k == "size" || k == "speed") {
          auto n = reportFigure(v);
          // Returning before prog_ is assigned drops the whole report, including keys already
          // merged into the copy.
          if (!n) return base::Errorf("ctx.progress: %s must be a size in bytes", k);
          (k == "downloaded" ? next.Downloaded : k == "size" ? next.Size : next.Speed) = *n;
        }
      }
    }
    prog_ = next;
  }
  // The hook gets the local copy after the lock is released, so it does not hold up other users of
  // mu_.
  if (hooks_.Progress) hooks_.Progress(next);
  return {};
}

base::Error engineState::checkpoint(const std::string& state) {
  // The limit is inclusive: 65536 bytes pass, 65537 do not. Going over is recorded on the call
  // state through fail, unlike the plain errors of progress and reserve.
  if (state.size() > kMaxCheckpoint) return st_.fail(limit("size"));
  if (hooks_.Checkpoint) hooks_.Checkpoint(state);
  return {};
}

// Both fields are replaced together, so the last call wins as a whole: a path followed by a call
// with just a remote leaves the path empty.
void engineState::done(std::string path, std::string remote) {
  std::lock_guard lock(mu_);
  path_ = std::move(path);
  remote_ = std::move(remote);
}

base::Result<std::string> engineState::reserve(std::string_view name) {
  if (!hooks_.Reserve) return base::Fail(base::New("ctx.reserveName: this node cannot reserve names"));
  // Trimming comes first, then the folders are dropped: "  sub/video.mp4  " asks the hook for
  // "video.mp4". Blank text, a lone separator and "." are refused without calling the hook.
  const std::string_view el = lastElement(base::TrimSpace(name));
  if (el.empty() || el == ".") return base::Fail(base::New("ctx.reserveName: not a file name"));
  auto got = hooks_.Reserve(dir_, std::string(el));
  if (!got) return base::Fail(base::Errorf("ctx.reserveName: %w", got.error()));
  // The hook may answer with a full path or a bare name; the script gets the last element either
  // way.
  return std::string(lastElement(*got));
}

EngineResult engineState::result() const {
  std::lock_guard lock(mu_);
  return {.Path = path_, .Remote = remote_};
}

void addEngineHost(sandbox::Host& h) {
  auto fn = [](auto f) -> HostFunc { return f; };
  h.Sync["tick"] = fn([](const base::Context& ctx, Args&) -> base::Result<base::Json> {
    engineState* const* es = ctx.Value(engineKey);
    // Outside an engine job a tick succeeds and costs nothing, where the other functions here
    // return an error.
    if (es && *es) {
      if (base::Error err = (*es)->pulse()) return base::Fail(err);
    }
    return base::Json();
  });
  h.Sync["engineProgress"] = fn([](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto es = engineOf(ctx, "ctx.progress");
    if (!es) return base::Fail(es.error());
    // A call without an argument becomes a null report, which repeats the last figures to the
    // hook.
    const base::Json report = args.empty() ? base::Json() : args[0].Value;
    if (base::Error err = (*es)->progress(report)) return base::Fail(err);
    return base::Json();
  });
  h.Sync["engineCheckpoint"] = fn([](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto es = engineOf(ctx, "ctx.checkpoint");
    if (!es) return base::Fail(es.error());
    auto state = textArg(args, 0);
    if (!state) return base::Fail(state.error());
    if (base::Error err = (*es)->checkpoint(*state)) return base::Fail(err);
    return base::Json();
  });
  h.Sync["engineDone"] = fn([](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto es = engineOf(ctx, "ctx.done");
    if (!es) return base::Fail(es.error());
    auto path = textArg(args, 0);
    if (!path) return base::Fail(path.error());
    std::string remote;
    if (args.size() >= 2) {
      auto r = textArg(args, 1);
      if (!r) return base::Fail(r.error());
      remote = std::move(*r);
    }
    // Checked before done, so a refused call leaves an earlier result in place. The script may
    // catch this error and call ctx.done again.
    if (remote.size() > kMaxRemote) return base::Fail(base::New("ctx.done: remote is too long"));
    (*es)->done(std::move(*path), std::move(remote));
    return base::Json();
  });
  h.Sync["reserveName"] = fn([](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    auto es = engineOf(ctx, "ctx.reserveName");
    if (!es) return base::Fail(es.error());
    auto name = textArg(args, 0);
    if (!name) return base::Fail(name.error());
    auto got = (*es)->reserve(*name);
    if (!got) return base::Fail(got.error());
    return base::Json(*got);
  });
}

std::vector<std::string> Extractor::Engines() const { return {engines_.begin(), engines_.end()}; }

// Entries are keyed as id, slash, action, such as "e/pause".
bool Extractor::HasEngineAction(std::string_view id, std::string_view action) const {
  return engineActions_.contains(std::string(id) + "/" + std::string(action));
}

// Shared path of start and the actions: checks the job, sets up the call's state on this stack
// frame, turns the job into JSON and runs fn in the sandbox. The result is whatever the last
// ctx.done left in es.
base::Result<EngineResult> Extractor::runEngine(const base::Context& ctx, std::string_view id, std::string_view fn,
                                                const EngineJob& job, const EngineHooks& hooks) {
  if (!engines_.contains(id)) return base::Fail(failed("the plugin has no engine %q", id));
  if (base::TrimSpace(job.URL).empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
  if (job.Dir.empty()) return base::Fail(failed("the engine has no folder to save in"));

  // The job gets its own cancellable child context, so running out of callback budget stops this
  // job without cancelling the caller's context.
  auto [jctx, cancel] = base::WithCancelCause(ctx);
  struct cancelOnReturn {
    base::CancelFunc f;
    ~cancelOnReturn() { f(); }
  } release{cancel};
  CallState st(lim_.Requests);
  engineState es(st, hooks, cancel, job.Dir, static_cast<double>(lim_.CallbackRate),
                 static_cast<double>(lim_.CallbackBurst), clock_ ? *clock_ : base::RealClock());
  // Lets the call state draw on the same bucket as the tick host function.
  st.setPulse([&es] { return es.pulse(); });
  // The context carries raw pointers to the locals st and es, so it must not be used after this
  // function returns.
  const base::Context call = base::WithValue(base::WithValue(jctx, stateKey, &st), engineKey, &es);
  // Declared after st and es, so finish runs while both are still alive; st holds a pulse function
  // that refers to es.
  struct finishOnReturn {
    CallState& s;
    ~finishOnReturn() { s.finish(); }
  } finish{st};

  base::Json j = base::Json::object();
  j["url"] = job.URL;
  j["dir"] = job.Dir;
  j["limit"] = job.Limit;
  // From here on, empty or zero fields are left out, so the script finds them undefined. The limit
  // above is always sent, with 0 for none.
  if (!job.Filename.empty()) j["filename"] = job.Filename;
  if (job.Size > 0) j["size"] = job.Size;
  if (!job.State.empty()) j["state"] = job.State;
  if (!job.Protocol.empty()) j["protocol"] = job.Protocol;
  // Torrent files hold arbitrary bytes, which a JSON string cannot carry as they are.
  if (!job.Torrent.empty()) j["torrent"] = base64Encode(job.Torrent);
  if (job.DeleteFiles) j["deleteFiles"] = true;
  base::Json opts = base::Json::object();
  for (const auto& [k, vs] : job.Options) opts[k] = vs;
  j["options"] = std::move(opts);
  base::Json headers = base::Json::object(), meta = base::Json::object();
  for (const auto& [k, v] : job.Headers) headers[k] = v;
  for (const auto& [k, v] : job.Meta) meta[k] = v;
  j["headers"] = std::move(headers);
  j["meta"] = std::move(meta);

  base::Json arg = base::Json::object();
  arg["engine"] = id;
  arg["fn"] = fn;
  arg["job"] = std::move(j);
  arg["settings"] = typedSettings(man_.Settings, job.Settings);
  addLanguage(arg);

  // No wall limit: an engine runs as long as its download.
  sandbox::Limits l{lim_.Timeout, std::chrono::nanoseconds(0), lim_.Memory};
  base::Error err = sb_->Call(call, mod_, "engine", &arg, nullptr, l);
  // Called even when err is empty, with st at hand: a script that catches the error of an
  // oversized checkpoint and then calls ctx.done still ends with ext.limit.
  if (auto fixed = fix(ctx, st, err, log_, true)) return base::Fail(fixed);
  return es.result();
}

base::Result<EngineResult> Extractor::RunEngineJob(const base::Context& ctx, std::string_view id, const EngineJob& job,
                                                   const EngineHooks& hooks) {
  auto r = runEngine(ctx, id, "start", job, hooks);
  if (!r) return r;
  // An engine that finishes without an error must still name a path or a remote place.
  if (r->Path.empty() && r->Remote.empty()) {
    return base::Fail(failed(
        "the engine ended without telling what it made: call ctx.done({ path }), or ctx.done({ remote }) if it is "
        "on another machine"));
  }
  return r;
}

base::Result<std::string> Extractor::RunEngine(const base::Context& ctx, std::string_view id, const EngineJob& job,
                                               const EngineHooks& hooks) {
  auto r = RunEngineJob(ctx, id, job, hooks);
  if (!r) return base::Fail(r.error());
  // Stricter than RunEngineJob: a result with just a remote place is an error here, since the
  // caller wants a local file.
  if (r->Path.empty()) return base::Fail(failed("the engine ended without telling the file it made: call ctx.done({ path })"));
  return r->Path;
}

base::Error Extractor::RunEngineAction(const base::Context& ctx, std::string_view id, std::string_view action,
                                       const EngineJob& job, const EngineHooks& hooks) {
  // An action the engine does not have counts as success, and the job is not even checked. For one
  // that runs, whatever it passes to ctx.done is dropped.
  if (!HasEngineAction(id, action)) return {};
  auto r = runEngine(ctx, id, action, job, hooks);
  return r ? base::Error() : r.error();
}

}  // namespace wendloft::script
