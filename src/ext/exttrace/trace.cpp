/*
 * Collects what one plugin call does into a Trace that travels in the call's context. With
 * attaches the trace and From finds it again; the log handler uses From to copy script lines in
 * through AddLog, while requests enter through AddRequest. Both lists and the drop counter sit
 * behind one mutex, and Take copies them out under it.
 */
#include "ext/exttrace/exttrace.h"

#include <algorithm>

#include "base/utf8.h"

namespace wendloft::exttrace {

namespace {

inline const base::ContextKey<std::shared_ptr<Trace>> traceKey;

// Maps ranges, not exact values: 0 to 3 is info, 4 to 7 warn, 8 and up error, and anything
// negative debug.
std::string levelText(logx::Level l) {
  int n = static_cast<int>(l);
  if (n >= 8) return "error";
  if (n >= 4) return "warn";
  if (n >= 0) return "info";
  return "debug";
}

// The kind is checked before the text is read, so a "from" of another type simply does not match.
bool fromScript(const std::vector<logx::Attr>& attrs) {
  for (const auto& a : attrs)
    if (a.key == "from" && a.value.kind() == logx::Value::Kind::String && a.value.str() == "script") return true;
  return false;
}

class handler final : public logx::Handler {
 public:
  explicit handler(std::shared_ptr<logx::Handler> inner) : inner_(std::move(inner)) {}

  bool Enabled(logx::Level level) const override { return inner_->Enabled(level); }
  bool EnabledIn(const base::Context& ctx, logx::Level level) const override {
    // A traced call accepts every level, so that lines below the inner handler's level still
    // arrive in Handle.
    return From(ctx) != nullptr || inner_->EnabledIn(ctx, level);
  }
  void Handle(const logx::Record& r) override {
    if (Trace* t = From(r.ctx); t && fromScript(r.attrs)) t->AddLog(levelText(r.level), r.message);
    // Asks the inner handler again, because EnabledIn may have let the record through for the
    // trace alone; without this, debug lines of traced calls would land in the log.
    if (inner_->EnabledIn(r.ctx, r.level)) inner_->Handle(r);
  }
  std::shared_ptr<logx::Handler> WithAttrs(std::vector<logx::Attr> attrs) const override {
    // Wraps the derived handler anew; returning the inner one bare would end tracing for loggers
    // made with With.
    return std::make_shared<handler>(inner_->WithAttrs(std::move(attrs)));
  }
  std::shared_ptr<logx::Handler> WithGroup(std::string name) const override {
    return std::make_shared<handler>(inner_->WithGroup(std::move(name)));
  }

 private:
  std::shared_ptr<logx::Handler> inner_;
};

}  // namespace

std::string cut(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  // The empty replacement deletes invalid bytes, which removes a character split at n. Text within
  // the limit is returned unchanged, invalid bytes included.
  return base::ToValidUTF8(s.substr(0, n), "") + "...";
}

base::Time Trace::now() const { return clock_ ? clock_->Now() : std::chrono::system_clock::now(); }

void Trace::AddLog(std::string_view level, std::string_view message) {
  Log l{now(), std::string(level), cut(message, kMaxMessage)};
  std::lock_guard lock(mu_);
  if (logs_.size() >= kMaxLogs) {
    ++dropped_;
    return;
  }
  logs_.push_back(std::move(l));
}

void Trace::AddRequest(Request r) {
  r.URL = RedactURL(r.URL);
  // A request without a start time is placed by the moment it is recorded.
  if (r.At == base::Time{}) r.At = now();
  r.Error = cut(r.Error, kMaxError);
  std::lock_guard lock(mu_);
  // A request is recorded when it ends, and requests overlap: they are kept in the order
  // they started, the first kMaxRequests of them.
  auto at = std::upper_bound(reqs_.begin(), reqs_.end(), r.At,
                             [](base::Time t, const Request& q) { return t < q.At; });
  if (reqs_.size() >= kMaxRequests) {
    ++dropped_;
    // The new request starts no earlier than those kept, so it is the one dropped; otherwise the
    // latest kept one makes room. Either way exactly one is counted.
    if (at == reqs_.end()) return;
    reqs_.pop_back();
  }
  reqs_.insert(at, std::move(r));
}

Snapshot Trace::Take() const {
  std::lock_guard lock(mu_);
  return Snapshot{logs_, reqs_, dropped_};
}

base::Context With(const base::Context& ctx, std::shared_ptr<Trace> t) { return base::WithValue(ctx, traceKey, std::move(t)); }

Trace* From(const base::Context& ctx) {
  const std::shared_ptr<Trace>* t = ctx.Value(traceKey);
  // The pointer does not own the trace; it must not outlive the context or another holder of it.
  return t ? t->get() : nullptr;
}

std::shared_ptr<logx::Handler> traceHandler(std::shared_ptr<logx::Handler> inner) {
  return std::make_shared<handler>(std::move(inner));
}

}  // namespace wendloft::exttrace
