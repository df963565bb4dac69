// The desktop host's side of the built-in browser's kit: imports of sign-in cookies that the
// browser extension pushes, each confirmed by the user in the main window.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "browser/cookies.h"
#include "browser_kit.h"
#include "gui/viewmodel/viewmodel.h"
#include "host.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::desktop {

namespace {

// One answer to an import question.
struct answer {
  std::string profile;  // the chosen identity's ID
  bool ok = false;      // the user accepted
};

// Holds one answer, so that the UI thread never waits on a request that stopped waiting;
// a later answer is dropped.
struct answerQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<answer> got;  // guarded by mu
  bool ended = false;         // guarded by mu: the request's context ended

  void offer(answer a) {
    {
      std::lock_guard lock(mu);
      if (got) return;
      got = std::move(a);
    }
    cv.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
  }
};

}  // namespace

void Host::attachKit() {
  if (!opts_.Kit) return;
  identities_ = std::make_shared<identities>(opts_.Kit);
  sites_ = std::make_shared<siteStores>(opts_.Kit);
}

base::Result<model::CookieImportResult> Host::ImportCookies(const base::Context& ctx,
                                                            const model::CookieImport& req) {
  const std::shared_ptr<BrowserKit> kit = opts_.Kit;
  if (!kit) return base::Fail(model::Errorf(model::code::kCookiesImportNoBrowser));
  browser::Importer imp;
  imp.Confirm = [this](const base::Context& c, std::string_view browser, std::string_view source,
                       std::string_view site, std::size_t count) {
    return confirmImport(c, browser, source, site, count);
  };
  imp.Open = [kit](std::string_view id) { return kit->storeOf(id); };
  // Named as the identity the cookies went into.
  imp.Label = [kit](std::string_view id) { return kit->profiles->Label(kit->profiles->Resolve(id)); };
  if (opts_.Audit) {
    imp.Audit = [audit = opts_.Audit](std::string_view source, std::string_view site) {
      return audit->AuditCookieImport(source, site);
    };
  }
  imp.Now = opts_.Clock;
  auto [res, err] = imp.Import(ctx, req.Browser, req.Domain, req.Cookies);
  if (err) return base::Fail(err);
  return res;
}

std::pair<std::string, bool> Host::confirmImport(const base::Context& ctx, std::string_view browser,
                                                 std::string_view, std::string_view site, std::size_t count) {
  const std::shared_ptr<BrowserKit> kit = opts_.Kit;
  auto q = std::make_shared<answerQueue>();
  auto ask = std::make_shared<viewmodel::ImportAsk>();
  ask->Browser = std::string(browser);
  ask->Domain = std::string(site);
  ask->Cookies = static_cast<std::int64_t>(count);
  if (kit) {
    const std::string chosen = kit->pluginProfile();
    for (const auto& p : kit->profiles->List()) {
      if (p.ID == chosen) ask->Profile = static_cast<std::int64_t>(ask->Profiles.size());
      ask->Profiles.push_back({.ID = p.ID, .Label = kit->profiles->Label(p.ID)});
    }
  }
  ask->Done = [q](const std::string& profile, bool yes) { q->offer({.profile = profile, .ok = yes}); };
  post([this, ask] {
    m_.AskImport(ask);
    showMain();
  });

  base::AfterFuncStop stop = base::AfterFunc(ctx, [q] { q->end(); });
  std::optional<answer> got;
  {
    std::unique_lock lock(q->mu);
    q->cv.wait(lock, [&] { return q->got.has_value() || q->ended; });
    got = q->got;
  }
  stop();
  if (got) return {got->profile, got->ok};
  post([this, ask] { m_.WithdrawImport(ask); });
  return {"", false};
}

}  // namespace wendloft::desktop
