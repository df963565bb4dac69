/*
 * Decides whether a request to a host may go, and keeps each decision for a while. Check brings
 * the host to one spelling and looks for a kept verdict; failing that, judge settles addresses and
 * local names by itself and has resolve look up other names on a thread of the fence. Addresses in
 * the fake range are passed on to the fakeCheck, which asks for the true ones. mu_ guards the
 * verdicts and the list of threads and is not held while a lookup is awaited.
 */
#include "core/plugins/fence.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "core/plugins/addr.h"
#include "core/plugins/fakeip.h"
#include "core/plugins/net_internal.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

// The outer error names the host that was asked about; the cause below it may name an address
// instead.
base::Error refusedHost(std::string_view host, base::Error cause) {
  return model::Errorf(model::code::kExtPermission, {{"Host", std::string(host)}}, std::move(cause));
}

// The names the web engine answers for itself with the local machine's addresses.
bool localName(std::string_view host) {
  // Expects lower case, which Check provides. The dot in ".localhost" keeps a name such as
  // "mylocalhost" from matching.
  if (host.ends_with('.')) host.remove_suffix(1);
  return host == "localhost" || host.ends_with(".localhost");
}

// Texts that are not addresses are dropped. If none is left of a resolver's answer, judge refuses
// the name.
std::vector<IP> parsed(const std::vector<std::string>& texts) {
  std::vector<IP> out;
  for (const std::string& t : texts) {
    if (auto ip = parseIP(t)) out.push_back(*ip);
  }
  return out;
}

}  // namespace

// One lookup on a thread of the fence: its caller may stop waiting before it ends.
struct Fence::lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  base::Result<std::vector<std::string>> got = base::Fail(base::New("plugins: no answer"));  // guarded by mu
};

Fence::Fence(FenceOptions opts, base::Clock& clock) : opts_(std::move(opts)), clock_(clock) {
  realLookup real;
  if (opts_.RealLookup) {
    real = [f = opts_.RealLookup](const base::Context& ctx, std::string_view host) -> base::Result<std::vector<IP>> {
      auto texts = f(ctx, host);
      if (!texts) return base::Fail(texts.error());
      return parsed(*texts);
    };
  } else {
    real = newDoH({});
  }
  const bool loopback = opts_.AllowLoopback;
  fake_ = std::make_unique<fakeCheck>(
      std::move(real), [loopback](const IP& ip) { return !blocked(ip) || (loopback && isLoopback(ip)); }, clock_);
}

Fence::~Fence() {
  std::vector<std::pair<std::shared_ptr<lookup>, std::jthread>> running;
  {
    std::lock_guard lock(mu_);
    // The threads are taken out under the lock but joined after it is released, when running goes
    // out of scope. A lookup that hangs holds up the destructor for as long.
    running.swap(running_);
  }
  // The jthreads join as they go.
}

base::Error Fence::Check(std::string_view raw) {
  std::string host = base::ToLowerASCII(raw);
  // "[::1]" becomes "::1", so both spellings share a verdict and the refusal carries the bare
  // address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  {
    std::lock_guard lock(mu_);
    if (auto it = verdicts_.find(host); it != verdicts_.end()) {
      if (clock_.Now() < it->second.until) return it->second.err;
      verdicts_.erase(it);
    }
  }
  // Must run without mu_: it may block on the resolver, and resolve locks mu_ itself. Two callers
  // may thus judge the same host at once; the later result replaces the earlier.
  base::Error err = judge(host);
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  // When 512 verdicts are kept, the expired ones go first, and if none has expired, all of them.
  // That costs new lookups but changes no decision rule.
  if (verdicts_.size() >= kFenceVerdicts) {
    std::erase_if(verdicts_, [&](const auto& v) { return !(now < v.second.until); });
    if (verdicts_.size() >= kFenceVerdicts) verdicts_.clear();
  }
  verdicts_[host] = verdict{err, now + kFenceVerdictLifetime};
  return err;
}

base::Error Fence::judge(const std::string& host) {
  auto allowed = [this](const IP& ip) { return !blocked(ip) || (opts_.AllowLoopback && isLoopback(ip)); };
  if (host.empty()) return refusedText(host);
  // A literal address gets no tolerance for the fake range, as there is no name whose true
  // addresses could be asked.
  if (auto ip = parseIP(host)) return allowed(*ip) ? base::Error() : refused(*ip);
  if (localName(host)) {
    if (opts_.AllowLoopback) return {};
    return refusedHost(host, base::New("plugins: the name is the local machine's"));
  }
  auto addrs = resolve(host);
  if (!addrs) return refusedHost(host, base::Errorf("plugins: the name cannot be judged: %w", addrs.error()));
  const std::vector<IP> ips = parsed(*addrs);
  if (ips.empty()) return refusedHost(host, base::New("plugins: the name cannot be judged: it has no address"));
  for (const IP& ip : ips) {
    if (isFake(ip)) {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), opts_.Timeout);
      base::Error err = fake_->check(ctx, host);
      cancel();
      if (err) return refusedHost(host, err);
    } else if (!allowed(ip)) {
      return refusedHost(host, base::Errorf("plugins: the name resolves to %s: %w", ipText(ip), refused(ip)));
    }
  }
  return {};
}

base::Result<std::vector<std::string>> Fence::resolve(const std::string& host) {
  auto l = std::make_shared<lookup>();
  {
    std::lock_guard lock(mu_);
    // Those that ended are joined now; too many still running leave this name unjudged.
    std::erase_if(running_, [](auto& r) {
      // The lock order is mu_, then the lookup's own mu. The lookup's thread takes just the
      // latter, so the two cannot deadlock.
      std::lock_guard inner(r.first->mu);
      return r.first->done;
    });
    // Lookups whose callers still wait count as well: with 8 running, a ninth name is not looked
    // up.
    if (running_.size() >= kFenceStragglers) return base::Fail(base::New("plugins: too many lookups are running"));
    // The thread holds its own share of the lookup and copies of the host and function, so it can
    // finish after the caller has given up.
    running_.emplace_back(l, std::jthread([l, host, f = opts_.Lookup] {
                            base::Result<std::vector<std::string>> got;
                            if (f) {
                              got = f(base::Background(), host);
                            } else if (auto ips = systemLookup(host)) {
                              std::vector<std::string> texts;
                              for (const IP& ip : *ips) texts.push_back(ipText(ip));
                              got = std::move(texts);
                            } else {
                              got = base::Fail(ips.error());
                            }
                            std::lock_guard lock(l->mu);
                            l->got = std::move(got);
                            l->done = true;
                            l->cv.notify_all();
                          }));
  }
  std::unique_lock lock(l->mu);
  // The condition is tested before waiting, so a lookup that ended earlier is not missed.
  if (!l->cv.wait_for(lock, opts_.Timeout, [&] { return l->done; })) {
    return base::Fail(base::Errorf("plugins: the resolver gave no answer within %dms", opts_.Timeout.count()));
  }
  return l->got;
}

}  // namespace wendloft::plugins
