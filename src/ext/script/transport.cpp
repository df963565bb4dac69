/*
 * Filters what a script call sends and receives over HTTP. RequestPolicy::allowRequest decides
 * whether a request may go and charges it to the running call. transport::Do does not repeat that
 * check: it adjusts the request headers, sends the request through the wrapped client and puts
 * capBody between that client and the caller's sink. Both take the call's state from the context
 * and refuse with ErrNoResolve when there is none. Ports, guarded by its own mutex, tells the
 * policy which loopback ports skip the host checks.
 */
#include "ext/script/transport.h"

#include <algorithm>
#include <charconv>

#include "ext/exttrace/exttrace.h"
#include "ext/script/convert.h"
#include "ext/script/state.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

inline const base::Error ErrNoResolve = base::New("no resolve is running");

// A decimal port text as a number; -1 when it is not one.
int decimalPort(std::string_view s) {
  int n = -1;
  if (s.empty()) return -1;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars takes a minus sign and stops at the first character that is no digit, so range and
  // end are both checked: "80a", "-1" and "65536" all give -1.
  if (ec != std::errc() || end != s.data() + s.size() || n < 0 || n > 65535) return -1;
  return n;
}

// The response as a script may see it: no cookies, the body capped.
class capBody final : public web::Sink {
 public:
  capBody(web::Sink& out, std::int64_t maxBytes, CallState& st) : out_(out), left_(maxBytes), st_(st) {}

  base::Error Head(const web::ResponseHead& head) override {
    web::ResponseHead h = head;
    web::RemoveHeader(h.Header, "Set-Cookie");
    web::RemoveHeader(h.Header, "Set-Cookie2");
    declared_ = h.ContentLength;
    return out_.Head(h);
  }

  base::Error Body(std::string_view bytes) override {
    // A body that announces more than the cap fails before anything is read.
    if (first_ && declared_ > left_) left_ = -1;
    first_ = false;
    if (left_ < 0) return st_.fail(limit("size"));
    // One byte more than the remainder is let through so that left_ can turn negative and mark the
    // overrun: with 10 left, a chunk of 10 leaves 0 and passes, while one of 11 or more gives n =
    // 11, leaves -1 and fails.
    std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(left_) + 1);
    left_ -= static_cast<std::int64_t>(n);
    base::Error err = out_.Body(bytes.substr(0, n));
    if (left_ < 0) return st_.fail(limit("size"));
    return err;
  }

 private:
  web::Sink& out_;
  std::int64_t left_;
  std::int64_t declared_ = -1;
  bool first_ = true;
  CallState& st_;
};

// A request refused before it left shows in the call's trace with the refusal.
base::Error refused(const base::Context& ctx, const web::Request& req, base::Error err) {
  if (exttrace::Trace* t = exttrace::From(ctx)) {
    auto coded = model::ErrorOf(err);
    t->AddRequest({.Method = req.Method, .URL = req.URL.String(), .Error = coded ? coded->Code : err.Text()});
  }
  return err;
}

}  // namespace

bool Ports::Has(int port) const {
  std::lock_guard lock(mu_);
  auto it = n_.find(port);
  return it != n_.end() && it->second > 0;
}

// Counts registrations, so a port added twice stays known until it is removed twice.
void Ports::add(int port) {
  std::lock_guard lock(mu_);
  ++n_[port];
}

void Ports::remove(int port) {
  std::lock_guard lock(mu_);
  auto it = n_.find(port);
  if (it != n_.end() && --it->second < 1) n_.erase(it);
}

int requestPort(const base::URL& u) {
  int p = decimalPort(u.Port());
  if (p >= 0) return p;
  return u.Scheme == "https" ? 443 : 80;
}

base::Error RequestPolicy::allowRequest(const base::Context& ctx, const web::Request& req) const {
  CallState* st = stateOf(ctx);
  if (!st) return ErrNoResolve;
  if (req.URL.Scheme != "http" && req.URL.Scheme != "https")
    return refused(ctx, req, base::New("only http and https links can be fetched"));
  std::string host = req.URL.Hostname();
  if (host.empty()) return refused(ctx, req, base::New("the link has no host"));
  int port = decimalPort(req.URL.Port());
  bool own = host == "127.0.0.1" && port >= 0 && ports && ports->Has(port);
  if (!own && !(allow && allow(host))) {
    if (!(allowAddr && allowAddr(ctx, host, requestPort(req.URL))))
      return refused(ctx, req, st->fail(model::Errorf(model::code::kExtPermission, {{"Host", host}})));
  }
  // Spending comes last, so a request refused by the checks above takes nothing from the budget.
  if (base::Error err = st->spend()) return refused(ctx, req, std::move(err));
  return {};
}

base::Error transport::Do(const base::Context& ctx, const web::Request& req, web::Sink& sink) {
  CallState* st = stateOf(ctx);
  // Nothing leaves outside a call.
  if (!st) return ErrNoResolve;
  web::Request r = req;
  if (web::HeaderValue(r.Header, "User-Agent").empty()) {
    web::RemoveHeader(r.Header, "User-Agent");
    r.Header.emplace_back("User-Agent", ua_);
  }
  web::RemoveHeader(r.Header, "Cookie");
  capBody capped(sink, maxBytes_, *st);
  base::Error err = base_->Do(ctx, r, capped);
  if (err && model::ErrorOf(err)) (void)st->fail(err);
  return err;
}

}  // namespace wendloft::script
