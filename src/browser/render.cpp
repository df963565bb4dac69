// The pool of hidden views and one render on a view of it.
#include "browser/render.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/sync.h"
#include "base/url.h"
#include "model/site.h"

namespace wendloft::browser {

namespace {

// What the page told one render, each kept once: the first of every kind wins.
struct renderEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Error> load;
  std::optional<std::string> gone;
  std::optional<base::Error> refused;
  bool tick = false;

  template <class T, class V>
  void offer(std::optional<T>& slot, V&& v) {
    {
      std::lock_guard lock(mu);
      if (slot) return;
      slot.emplace(std::forward<V>(v));
    }
    cv.notify_all();
  }
  void wake() {
    { std::lock_guard lock(mu); }
    cv.notify_all();
  }
  void ticked() {
    {
      std::lock_guard lock(mu);
      tick = true;
    }
    cv.notify_all();
  }
};

base::Error goneError(const std::string& reason) { return base::Errorf("%w: %s", ErrPageProcessGone, reason); }

bool settled(const Snapshot& s, base::Duration quiet) {
  return s.Ready == "complete" && !s.PageURL.starts_with("about:") && s.Pending == 0 && s.Idle >= quiet;
}

// The test of a render whose context carries none: the render address's own host.
rules::HostTest ownHost(std::string_view url) {
  std::string host;
  if (auto u = base::ParseURL(url)) host = model::SiteHost(u->Hostname());
  return [host](std::string_view h) { return !host.empty() && model::SiteHost(h) == host; };
}

struct onExit {
  std::function<void()> fn;
  ~onExit() {
    if (fn) fn();
  }
};

}  // namespace

struct Renderer::pool : std::enable_shared_from_this<Renderer::pool> {
  struct entry {
    std::unique_ptr<View> v;
    std::unique_ptr<Sniffer> sn;
    base::Timer timer{};  // while idle; guarded by mu
    bool dead = false;    // guarded by mu: not to be touched by its idle timer
  };

  pool(Options o, ViewFactory f)
      : opt(std::move(o)), factory(std::move(f)), clock(opt.Clock ? *opt.Clock : base::RealClock()), slots(opt.Max) {}

  const Options opt;
  const ViewFactory factory;
  base::Clock& clock;
  base::Semaphore slots;

  mutable std::mutex mu;
  std::vector<std::shared_ptr<entry>> idle;  // the most recently returned last
  int n = 0;
  bool closed = false;

  base::Result<std::pair<std::shared_ptr<entry>, bool>> take();
  void give(const std::shared_ptr<entry>& e);
  void destroy(const std::shared_ptr<entry>& e);
  void expire(const std::weak_ptr<entry>& we);
  base::Error run(const base::Context& ctx, entry& e, std::string_view url, Result& res);
  base::Error readHTML(const base::Context& ctx, entry& e, Result& res, bool& have);
};

Options DefaultOptions() {
  return Options{.Max = kRenderMax,
                 .IdleTTL = kRenderIdleTTL,
                 .Timeout = kRenderTimeout,
                 .Quiet = kRenderQuiet,
                 .Settle = kRenderSettle,
                 .Poll = kRenderPoll};
}

namespace {

Options effectiveOptions(Options o) {
  if (o.Max < 1) o.Max = 1;
  if (o.Timeout <= base::Duration::zero()) o.Timeout = kRenderTimeout;
  if (o.Poll <= base::Duration::zero()) o.Poll = kRenderPoll;
  return o;
}

}  // namespace

Renderer::Renderer(Options opt, ViewFactory factory)
    : p_(std::make_shared<pool>(effectiveOptions(std::move(opt)), std::move(factory))) {}

Renderer::~Renderer() { Close(); }

base::Result<std::pair<std::shared_ptr<Renderer::pool::entry>, bool>> Renderer::pool::take() {
  {
    std::lock_guard lock(mu);
    if (closed) return base::Fail(ErrRendererClosed);
    if (!idle.empty()) {
      std::shared_ptr<entry> e = std::move(idle.back());
      idle.pop_back();
      e->dead = true;
      e->timer.Stop();
      return std::pair{std::move(e), true};
    }
    n++;
  }
  auto e = std::make_shared<entry>();
  e->sn = NewSniffer();
  auto v = factory(e->sn->Script());
  if (!v || !*v) {
    std::lock_guard lock(mu);
    n--;
    if (!v) return base::Fail(v.error());
    return base::Fail(base::New("browser: the view factory gave no view"));
  }
  e->v = std::move(*v);
  return std::pair{std::move(e), false};
}

void Renderer::pool::give(const std::shared_ptr<entry>& e) {
  (void)e->v->LoadURL(kBlankPage);
  if (auto* cv = dynamic_cast<CookieView*>(e->v.get())) {
    if (cv->Wipe()) {
      destroy(e);
      return;
    }
  }
  std::unique_lock lock(mu);
  if (closed) {
    lock.unlock();
    destroy(e);
    return;
  }
  e->dead = false;
  std::weak_ptr<pool> wp = weak_from_this();
  std::weak_ptr<entry> we = e;
  e->timer = clock.AfterFunc(opt.IdleTTL, [wp, we] {
    if (auto p = wp.lock()) p->expire(we);
  });
  idle.push_back(e);
}

void Renderer::pool::expire(const std::weak_ptr<entry>& we) {
  std::shared_ptr<entry> e = we.lock();
  if (!e) return;
  {
    std::lock_guard lock(mu);
    if (e->dead) return;
    e->dead = true;
    std::erase(idle, e);
  }
  destroy(e);
}

void Renderer::pool::destroy(const std::shared_ptr<entry>& e) {
  e->v->Close();
  std::lock_guard lock(mu);
  n--;
}

std::pair<Result, base::Error> Renderer::RenderWith(const base::Context& ctx, std::string_view url,
                                                    const std::vector<model::Cookie>& cookies) {
  std::shared_ptr<pool> keep = p_;  // a render may outlast the renderer object
  pool& p = *keep;
  const auto start = p.clock.Steady();
  if (p.opt.UIThread && p.opt.UIThread()) return {Result{}, ErrOnUIThread};
  auto [rctx, cancel] = base::WithTimeout(ctx, p.clock, p.opt.Timeout);
  onExit cancelOnReturn{[c = cancel] { c(); }};

  if (base::Error err = p.slots.Acquire(rctx)) return {Result{}, err};
  onExit release{[&p] { p.slots.Release(); }};

  auto taken = p.take();
  if (!taken) return {Result{}, taken.error()};
  auto [e, reused] = std::move(*taken);

  if (!cookies.empty()) {
    if (auto* cv = dynamic_cast<CookieView*>(e->v.get())) {
      if (base::Error err = cv->SetCookies(cookies)) {
        p.destroy(e);
        return {Result{}, base::Errorf("browser: giving the page its cookies: %w", err)};
      }
    }
  }

  Result res;
  base::Error err = p.run(rctx, *e, url, res);
  res.Reused = reused;
  res.Total = p.clock.Steady() - start;
  if (err) {
    res.HTML.clear();
    p.destroy(e);
    return {std::move(res), err};
  }
  {
    std::lock_guard lock(p.mu);
    res.ViewCount = p.n;
  }
  p.give(e);
  return {std::move(res), {}};
}

base::Error Renderer::pool::run(const base::Context& ctx, entry& e, std::string_view url, Result& res) {
  auto ev = std::make_shared<renderEvents>();
  View::Unsubscribe unload = e.v->OnLoad([ev](base::Error err) { ev->offer(ev->load, std::move(err)); });
  onExit unloadOnReturn{unload};
  View::Unsubscribe ungone = e.v->OnGone([ev](std::string reason) { ev->offer(ev->gone, std::move(reason)); });
  onExit ungoneOnReturn{ungone};
  View::Unsubscribe unguard;
  if (auto* g = dynamic_cast<GuardedView*>(e.v.get())) {
    const rules::HostTest* t = rules::RenderHostTest(ctx);
    unguard = g->Guard(t ? *t : ownHost(url), [ev](base::Error err) { ev->offer(ev->refused, std::move(err)); });
  }
  onExit unguardOnReturn{unguard};
  base::AfterFuncStop stopWake = base::AfterFunc(ctx, [ev] { ev->wake(); });
  onExit stopWakeOnReturn{[stopWake] { stopWake(); }};

  e.sn->Reset();
  const auto loadStart = clock.Steady();
  if (base::Error err = e.v->LoadURL(url)) return err;

  // Until the load event: whatever ends the render first. A refusal and a process end are
  // looked at before the load result they usually bring along.
  {
    std::unique_lock lock(ev->mu);
    ev->cv.wait(lock, [&] { return ctx.Done().IsSet() || ev->refused || ev->gone || ev->load; });
    if (ctx.Done().IsSet()) return ctx.Cause();
    if (ev->refused) return *ev->refused;
    if (ev->gone) return goneError(*ev->gone);
    if (*ev->load) return *ev->load;
  }
  res.Loaded = clock.Steady() - loadStart;
  const auto settleAt = clock.Steady() + opt.Settle;
  auto next = clock.Steady() + opt.Poll;

  bool have = false;
  for (;;) {
    auto [pctx, pcancel] = base::WithTimeout(ctx, clock, kRenderPollLimit);
    auto snap = e.sn->Poll(pctx, *e.v);
    pcancel();
    if (!snap) {
      if (ctx.Done().IsSet()) return ctx.Cause();
    } else {
      res.Snapshot = std::move(*snap);
      have = true;
      if (settled(res.Snapshot, opt.Quiet)) {
        res.Quiet = true;
        return readHTML(ctx, e, res, have);
      }
    }
    if (clock.Steady() >= settleAt) {
      res.Quiet = false;
      return readHTML(ctx, e, res, have);
    }

    // The next tick; one missed while the poll ran is taken at once, later ones are dropped.
    auto now = clock.Steady();
    base::Timer tick;
    if (next > now) {
      tick = clock.AfterFunc(next - now, [ev] { ev->ticked(); });
    } else {
      ev->ticked();
    }
    {
      std::unique_lock lock(ev->mu);
      ev->cv.wait(lock, [&] { return ctx.Done().IsSet() || ev->refused || ev->gone || ev->tick; });
      ev->tick = false;
    }
    tick.Stop();
    if (ctx.Done().IsSet()) return ctx.Cause();
    {
      std::lock_guard lock(ev->mu);
      if (ev->refused) return *ev->refused;
      if (ev->gone) return goneError(*ev->gone);
    }
    now = clock.Steady();
    next += opt.Poll;
    if (next <= now) next = now + opt.Poll;
  }
}

base::Error Renderer::pool::readHTML(const base::Context& ctx, entry& e, Result& res, bool& have) {
  auto html = e.v->EvalContext(ctx, "document.documentElement.outerHTML");
  if (!html) return html.error();
  if (html->is_string()) res.HTML = html->get<std::string>();
  if (auto snap = e.sn->Poll(ctx, *e.v)) {
    res.Snapshot = std::move(*snap);
    have = true;
  }
  if (have) {
    res.URL = res.Snapshot.PageURL;
    res.Title = res.Snapshot.Title;
  }
  return {};
}

base::Result<std::string> Renderer::Render(const base::Context& ctx, std::string_view url) {
  auto [res, err] = RenderWith(ctx, url, {});
  if (err) return base::Fail(err);
  return std::move(res.HTML);
}

base::Result<std::string> Renderer::RenderCookies(const base::Context& ctx, std::string_view url,
                                                  const std::vector<model::Cookie>& cookies) {
  auto [res, err] = RenderWith(ctx, url, cookies);
  if (err) return base::Fail(err);
  return std::move(res.HTML);
}

std::pair<Result, base::Error> Renderer::RenderFull(const base::Context& ctx, std::string_view url) {
  return RenderWith(ctx, url, {});
}

int Renderer::Views() const {
  std::lock_guard lock(p_->mu);
  return p_->n;
}

void Renderer::Close() {
  std::vector<std::shared_ptr<pool::entry>> list;
  {
    std::lock_guard lock(p_->mu);
    p_->closed = true;
    list.swap(p_->idle);
    for (const auto& e : list) {
      e->dead = true;
      e->timer.Stop();
    }
  }
  for (const auto& e : list) p_->destroy(e);
}

}  // namespace wendloft::browser
