#include "core/plugins/traces.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/url.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

const base::ContextKey<std::shared_ptr<runTrace>> kRunTraceKey;

// The text cut to at most max bytes on a character boundary, "..." after when it was cut.
std::string cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "...";
}

bool secretName(std::string_view raw) {
  const std::string n = base::ToLowerASCII(raw);
  for (std::string_view w : {"token", "secret", "passw", "pwd", "signature", "cookie", "credential", "session"}) {
    if (n.find(w) != std::string::npos) return true;
  }
  for (std::string_view w : {"key", "sig", "sid", "auth"}) {
    if (n == w) return true;
    if (n.size() > w.size() && n.ends_with(w) && (n[n.size() - w.size() - 1] == '_' || n[n.size() - w.size() - 1] == '-')) {
      return true;
    }
  }
  return n.ends_with("key");
}

}  // namespace

std::string redactURL(std::string_view text) {
  auto u = base::ParseURL(text);
  if (!u) return cut(text, kMaxTraceURL);
  u->User.reset();
  u->Fragment.clear();
  u->RawFragment.clear();
  if (!u->RawQuery.empty()) {
    std::string q;
    std::string_view rest = u->RawQuery;
    for (bool first = true;; first = false) {
      const auto amp = rest.find('&');
      const std::string_view part = rest.substr(0, amp);
      const auto eq = part.find('=');
      if (!first) q += '&';
      q += eq != std::string_view::npos && secretName(part.substr(0, eq)) ? std::string(part.substr(0, eq)) + "=***"
                                                                          : std::string(part);
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    u->RawQuery = std::move(q);
  }
  return cut(u->String(), kMaxTraceURL);
}

void runTrace::AddRequest(TracedRequest r) {
  t_->AddRequest({.At = r.Start,
                  .Method = std::move(r.Method),
                  .URL = std::move(r.URL),
                  .Status = r.Status.value_or(0),
                  .Millis = r.DurationMS,
                  .Error = std::move(r.Error)});
}

void runTrace::addLog(std::string_view level, std::string_view message) { t_->AddLog(level, message); }

traceSnapshot runTrace::snapshot() const {
  exttrace::Snapshot s = t_->Take();
  return {.logs = std::move(s.Logs), .requests = std::move(s.Requests), .dropped = s.Dropped};
}

base::Context withRunTrace(const base::Context& ctx) {
  auto t = std::make_shared<runTrace>();
  // The script host copies the call's log lines into the shared trace it finds here.
  return WithRequestTrace(exttrace::With(base::WithValue(ctx, kRunTraceKey, t), t->shared()), t);
}

std::shared_ptr<runTrace> runTraceOf(const base::Context& ctx) {
  const std::shared_ptr<runTrace>* t = ctx.Value(kRunTraceKey);
  return t ? *t : nullptr;
}

void traceStore::add(const std::string& plugin, model::ExtensionTrace t) {
  std::lock_guard lock(tmu_);
  auto& list = traces_[plugin];
  list.push_front(std::move(t));
  while (list.size() > kTracesPerPlugin) list.pop_back();
}

std::vector<model::ExtensionTrace> traceStore::list(std::string_view plugin) const {
  std::lock_guard lock(tmu_);
  auto it = traces_.find(plugin);
  if (it == traces_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void traceStore::drop(std::string_view plugin) {
  std::lock_guard lock(tmu_);
  if (auto it = traces_.find(plugin); it != traces_.end()) traces_.erase(it);
}

model::ExtensionTrace finishTrace(const runTrace* rec, base::Time start, base::Time end, std::string_view handler,
                                  std::string_view input, std::int64_t items, const base::Error& err) {
  model::ExtensionTrace t;
  t.At = start;
  t.Handler = handler;
  t.Input = redactURL(input);
  t.Millis = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000000;
  t.Items = items;
  if (err) {
    auto coded = model::ErrorOf(err);
    t.Error = coded ? *coded : model::ErrorOf(model::Errorf(model::code::kInternal, {}, err));
  }
  if (rec) {
    traceSnapshot s = rec->snapshot();
    t.Logs = std::move(s.logs);
    t.Fetched = std::move(s.requests);
    t.Dropped = s.dropped;
  }
  return t;
}

}  // namespace wendloft::plugins
