/*
 * Keeps the budgets and shared state of one script call and turns its outcome into the error the
 * caller sees. Host functions record refusals through fail and requested endings through end, and
 * fix later weighs both against the run's own error and the caller's context. Program host calls
 * bracket their work with begin and the end that takes no argument, so that finish can wait for
 * them before it removes the work folder. The free functions fill in default limits, type the
 * user's settings and word load failures.
 */
#include "ext/script/state.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/format.h"
#include "ext/sandbox/errors.h"
#include "ext/script/convert.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

std::string scriptDetail(const sandbox::ScriptError& e) {
  std::string d = e.Name.empty() ? e.Message : e.Name + ": " + e.Message;
  return resource::Excerpt(d, kMaxDetail);
}

// A setting default as the text a user would have typed.
std::string defaultText(const base::Json& d) {
  // Taken without JSON quotes, so the default "720" becomes the text 720, just as a user would
  // enter it.
  if (d.is_string()) return d.get<std::string>();
  if (d.is_boolean()) return d.get<bool>() ? "true" : "false";
  if (d.is_number()) return metaText(d).value_or("");
  return base::DumpJSON(d);
}

}  // namespace

Limits withDefaults(Limits l) {
  using namespace std::chrono_literals;
  if (l.Requests < 1) l.Requests = 50;
  // The count is in nanoseconds, so a positive timeout shorter than a second is kept.
  if (l.Timeout.count() < 1) l.Timeout = 10s;
  if (l.Memory < 1) l.Memory = 134217728;
  if (l.MaxBytes < 1) l.MaxBytes = 8388608;
  if (l.Items < 1) l.Items = kDefaultItems;
  if (l.ExecTimeout.count() < 1) l.ExecTimeout = 120s;
  if (l.CallbackRate < 1) l.CallbackRate = 200;
  if (l.CallbackBurst < 1) l.CallbackBurst = 2000;
  return l;
}

std::pair<std::string, std::string> platformOf(std::string_view platform) {
  if (platform.empty()) return {"linux", "amd64"};
  auto slash = platform.find('/');
  if (slash == std::string_view::npos) return {"windows", "amd64"};
  // Only the first slash splits: "linux/" gives an empty second part, and later slashes stay in
  // it.
  return {std::string(platform.substr(0, slash)), std::string(platform.substr(slash + 1))};
}

base::Json typedSettings(const std::vector<manifest::Setting>& decl, const std::map<std::string, std::string>& user) {
  base::Json out = base::Json::object();
  for (const auto& s : decl) {
    std::string text;
    auto it = user.find(s.Key);
    // An empty user value counts as not set and falls back to the default; if that is empty too,
    // the key is left out.
    if (it != user.end() && !it->second.empty()) {
      text = it->second;
    } else if (s.Default) {
      text = defaultText(*s.Default);
    }
    if (text.empty()) continue;
    if (s.Type == "bool") {
      out[s.Key] = text == "true";
    } else if (s.Type == "number") {
      double d = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      // The whole text must parse to a finite number. "12px" stops at the p, "1e999" is out of
      // range and "inf" is not finite, so each stays text instead of being cut short or lost.
      if (r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(d)) {
        out[s.Key] = d;
      } else {
        out[s.Key] = text;
      }
    } else {
      out[s.Key] = text;
    }
  }
  return out;
}

// Keeps the first violation but returns the err passed in, so a later refusal still reaches its
// own caller unchanged.
base::Error CallState::fail(base::Error err) {
  std::lock_guard lock(mu_);
  if (!viol_) viol_ = err;
  return err;
}

base::Error CallState::violation() const {
  std::lock_guard lock(mu_);
  return viol_;
}

void CallState::setPulse(std::function<base::Error()> pulse) { pulse_ = std::move(pulse); }

base::Error CallState::spend() {
  if (pulse_) return pulse_();
  {
    std::lock_guard lock(mu_);
    // With a budget of 2, calls one and two pass and the third fails. The counter keeps rising, so
    // later calls are refused too. The lock ends with this block because fail takes it again.
    if (++requests_ <= maxRequests_) return {};
  }
  return fail(limit("requests"));
}

void CallState::end(base::Error err) {
  std::lock_guard lock(mu_);
  if (!ended_) ended_ = std::move(err);
}

void CallState::endReplacing(base::Error err) {
  std::lock_guard lock(mu_);
  ended_ = std::move(err);
}

bool CallState::countLog() {
  std::lock_guard lock(mu_);
  return ++logs_ <= kMaxCallLogs;
}

base::Error CallState::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void CallState::finish() {
  std::string remove;
  {
    std::unique_lock lock(mu_);
    // Set before the wait, so begin admits no further program call and running_ can only fall.
    over_ = true;
    idle_.wait(lock, [&] { return running_ == 0; });
    // Only the path is copied under the lock; the removal follows after it is released. workDir
    // refuses once over_ is set, so no new folder can appear in between.
    if (ownDir_) remove = dir_;
  }
  if (!remove.empty()) (void)base::RemoveAll(remove);
}

bool CallState::begin() {
  std::lock_guard lock(mu_);
  if (over_) return false;
  ++running_;
  return true;
}

void CallState::end() {
  std::lock_guard lock(mu_);
  // Notifying under the lock means finish cannot return before notify_all has been called.
  if (--running_ == 0) idle_.notify_all();
}

base::Result<std::string> CallState::workDir(const std::string& tmp) {
  // Held while the folder is made, so two programs starting at once share one folder.
  std::lock_guard lock(mu_);
  if (over_) return base::Fail(base::New("the resolve is over"));
  if (!dir_.empty()) return dir_;
  auto d = makeTempDir(tmp, "exec-");
  if (!d) return base::Fail(d.error());
  dir_ = *d;
  ownDir_ = true;
  return dir_;
}

void CallState::setDir(std::string dir) {
  std::lock_guard lock(mu_);
  dir_ = std::move(dir);
  // A folder handed in belongs to someone else, so finish must not remove it.
  ownDir_ = false;
}

base::Error CallState::spendExec() {
  // A run the pulse refuses is not counted against kMaxRuns.
  if (base::Error err = pulse()) return err;
  {
    std::lock_guard lock(mu_);
    if (++execs_ <= kMaxRuns) return {};
  }
  return fail(limit("exec"));
}

base::Result<std::string> makeTempDir(const std::string& in, std::string_view prefix) {
  std::string parent = in;
  if (parent.empty()) {
    const char* t = std::getenv("TMPDIR");
    parent = t && *t ? t : "/tmp";
  }
  std::string tmpl = parent + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp replaces the six X characters in place, so tmpl then holds the real path, and the
  // folder is open to its owner only.
  if (!mkdtemp(tmpl.data())) return base::Fail(base::PathError("mkdtemp", parent, errno));
  return tmpl;
}

bool CallState::over() const {
  std::lock_guard lock(mu_);
  return over_;
}

// The order of the checks is the rule: a requested end while the caller is still there, then a
// normal return, a spent engine limit, the caller's cancellation, and last the kind of failure.
base::Error fix(const base::Context& ctx, const CallState& st, const base::Error& err, const logx::Logger& log,
                bool engine) {
  base::Error v = st.violation();
  base::Error f = st.ended();
  bool done = static_cast<bool>(ctx.Err());
  // A recorded violation outranks the ending the script asked for.
  if (f && !done) return v ? v : f;
  // A spent budget ends the call even when the script caught the refusal; a refusal the
  // script caught and got past does not.
  if (!err) return v && model::HasCode(v, model::code::kExtLimit) ? v : base::Error{};
  if (const auto* l = base::As<sandbox::LimitError>(err)) {
    return limit(l->Kind == sandbox::KindMemory ? "memory" : "time");
  }
  if (done) return ctx.Cause();
  if (const auto* s = base::As<sandbox::ScriptError>(err)) {
    // The throw is probably the refusal passing through the script, so the violation is reported
    // in place of the script's text.
    if (v) return v;
    log.Warn("a script plugin threw", {logx::Attr("err", logx::Value(s->Text())), logx::Attr("stack", logx::Value(s->Stack))});
    return failed("%s", scriptDetail(*s));
  }
  if (const auto* h = base::As<sandbox::HostPanicError>(err)) {
    log.Error("a host function of a script plugin panicked",
              {logx::Attr("func", logx::Value(h->Func)), logx::Attr("panic", logx::Value(h->Value)),
               logx::Attr("stack", logx::Value(h->Stack))});
    return model::Errorf(model::code::kInternal, {}, err);
  }
  if (const auto* e = base::As<sandbox::EngineError>(err)) {
    log.Error("the script engine panicked",
              {logx::Attr("panic", logx::Value(e->Value)), logx::Attr("stack", logx::Value(e->Stack))});
    return model::Errorf(model::code::kInternal, {}, err);
  }
  if (base::Is(err, sandbox::ErrPromiseNeverSettled)) {
    return failed(engine ? "the engine never finished: a promise it waits for is never settled"
                         : "the handler never finished: a promise it waits for is never settled");
  }
  // An unrecognised error gives way to a recorded violation and is reported as internal only
  // without one.
  if (v) return v;
  return model::Errorf(model::code::kInternal, {}, err);
}

base::Error loadError(std::string_view main, const base::Error& err) {
  if (const auto* s = base::As<sandbox::ScriptError>(err)) return base::Errorf("%s: %s", main, s->Text());
  // Memory limits skip this branch and are wrapped below, so callers can still match them with
  // base::Is.
  if (const auto* l = base::As<sandbox::LimitError>(err); l && l->Kind != sandbox::KindMemory) {
    return base::Errorf("%s: the top level of the module ran for more than %s", main,
                        base::DurationString(kLoadTimeout));
  }
  return base::Errorf("%s: %w", main, err);
}

}  // namespace wendloft::script
