/*
 * Turns resources, page addresses and captured downloads into submissions for the node and reports
 * the outcome as toasts. For resources and page addresses the window takes the referer and user
 * agent on the calling thread; a spawned task then reads the cookies, completes the submissions
 * and calls submit. The result comes back through postBack, which drops it once the window has
 * gone. Captured skips the spawn and submits on whatever thread calls the function it returned.
 * Grouping and filtering for the panel stand apart from this path.
 */
#include "gui/browserwin/send.h"

#include <QString>

#include <algorithm>
#include <utility>

#include "base/url.h"
#include "browser/address.h"
#include "client/client.h"
#include "gui/browserwin/menus.h"
#include "gui/browserwin/window.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {

namespace {

class nodeClient final : public clientAPI {
 public:
  explicit nodeClient(std::shared_ptr<client::Client> c) : c_(std::move(c)) {}
  base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) override {
    return c_->Submit(ctx, sub);
  }
  base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) override {
    return c_->SubmitBatch(ctx, sub);
  }

 private:
  std::shared_ptr<client::Client> c_;
};

std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

// The filter's words, lower-cased.
std::vector<std::string> words(std::string_view filter) {
  std::vector<std::string> out;
  const QString text = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).toLower();
  // Simplifying first turns tabs and runs of blanks into single spaces, so "lights\tmp4" yields
  // two words and a blank filter yields none.
  for (const QString& w : text.simplified().split(' ', Qt::SkipEmptyParts)) out.push_back(w.toStdString());
  return out;
}

// Whether every word occurs in the resource's name, source host or URL.
bool matches(const std::vector<std::string>& ws, const browser::Resource& r) {
  if (ws.empty()) return true;
  // The spaces between the fields keep a word from matching across the end of one and the start of
  // the next, as no word holds a space.
  const std::string text = lower(r.Name + " " + SourceHost(r) + " " + r.URL);
  return std::all_of(ws.begin(), ws.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

}  // namespace

std::shared_ptr<clientAPI> ClientAPI(std::shared_ptr<client::Client> client) {
  if (!client) return nullptr;
  return std::make_shared<nodeClient>(std::move(client));
}

std::pair<int, base::Error> submit(clientAPI* api, std::vector<model::Submission> subs) {
  if (subs.empty()) return {0, {}};
  if (api == nullptr) return {0, ErrNoClient};
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kSubmitLimit);
  if (subs.size() == 1) {
    auto t = api->Submit(ctx, subs.front());
    cancel();
    if (!t) return {0, t.error()};
    return {1, {}};
  }
  model::BatchSubmission batch{.Items = std::move(subs), .Origin = std::string(model::kOriginGUI)};
  auto r = api->SubmitBatch(ctx, batch);
  cancel();
  if (!r) return {0, r.error()};
  const int n = r->Tasks ? static_cast<int>(r->Tasks->size()) : 0;
  if (!r->Failed || r->Failed->empty()) return {n, {}};
  const model::Failure& first = r->Failed->front();
  // A count and an error can come back together: one task and one failure give {1, error}. A
  // failure entry that carries no error still has to surface, so ErrSomeFailed takes its place.
  return {n, first.Error ? first.Error->AsError() : ErrSomeFailed};
}

model::Submission withContext(const Context& c, const std::vector<model::Cookie>& cookies, model::Submission s,
                              const browser::Resource& r) {
  if (r.Kind == browser::KindStream) {
    s.Handler = std::string(kStreamHandler);
    s.Name.clear();
  }
  const std::string& referer = r.Frame.empty() ? c.Referer : r.Frame;
  std::map<std::string, std::string> header;
  if (!referer.empty()) header["Referer"] = referer;
  if (!c.UserAgent.empty()) header["User-Agent"] = c.UserAgent;
  // This replaces the submission's headers rather than merging into them; they survive only when
  // there is neither a referer nor a user agent.
  if (!header.empty()) s.Header = std::move(header);
  // Cookies are matched against the input itself, so a stream seen in a frame gets those of its
  // own address, not the frame's.
  s.Cookies = model::MatchCookies(s.Input, cookies);
  return s;
}

std::vector<model::Cookie> readCookies(const browser::CookieLister* list) {
  std::shared_ptr<browser::Store> fallback;
  if (list == nullptr) {
    fallback = browser::DefaultStore();
    list = fallback.get();
  }
  if (list == nullptr) return {};
  auto all = list->List("");
  if (!all) return {};
  std::vector<model::Cookie> out;
  out.reserve(all->size());
  for (const QNetworkCookie& c : *all) out.push_back(browser::FromWebCookie(c));
  return out;
}

std::vector<Group> Groups(const std::vector<browser::Resource>& resources, std::string_view filter) {
  const std::vector<std::string> ws = words(filter);
  std::vector<Group> out;
  // The outer loop sets the order of the groups, and a resource whose kind is not in kindOrder
  // lands in none of them.
  for (std::string_view kind : kindOrder) {
    Group g{.Kind = std::string(kind)};
    for (const browser::Resource& r : resources) {
      if (r.Kind == kind && matches(ws, r)) g.Items.push_back(r);
    }
    std::stable_partition(g.Items.begin(), g.Items.end(), [](const browser::Resource& r) { return !r.Weak; });
    if (!g.Items.empty()) out.push_back(std::move(g));
  }
  return out;
}

bool Matches(std::string_view filter, const browser::Resource& r) { return matches(words(filter), r); }

std::string SourceHost(const browser::Resource& r) {
  auto u = base::ParseURL(r.URL);
  if (!u) return {};
  return u->Hostname();
}

// The window's part.

Context Window::context() const {
  Context c;
  c.Referer = snap_.PageURL;
  // The snapshot's page wins; the live view's address serves only when the snapshot has none.
  if (c.Referer.empty() && Web) c.Referer = Web->URL();
  if (Web) c.UserAgent = Web->UserAgent();
  return c;
}

// The weak pointer is tested when the step runs, not when it is posted, so a window destroyed in
// between is not touched. This holds as long as steps run on the thread that destroys the window.
std::function<void(std::function<void()>)> Window::postBack() const {
  return [post = Post, alive = std::weak_ptr<char>(alive_)](std::function<void()> step) {
    auto guarded = [alive, step = std::move(step)] {
      if (!alive.expired()) step();
    };
    if (post) {
      post(std::move(guarded));
    } else {
      guarded();
    }
  };
}

void Window::handOver(browserwin::Context c, std::vector<browser::Resource> resources) {
  // The task owns copies of what it needs, because the window may go while it runs; this is used
  // only inside the step given to back.
  spawn([c = std::move(c), cookies = Cookies, api = Client, back = postBack(), this,
         resources = std::move(resources)] {
    const std::vector<model::Cookie> jar = readCookies(cookies.get());
    std::vector<model::Submission> subs;
    subs.reserve(resources.size());
    for (const browser::Resource& r : resources) {
      model::Submission s{.Input = r.URL, .Name = r.Name, .Origin = std::string(model::kOriginGUI)};
      subs.push_back(withContext(c, jar, std::move(s), r));
    }
    auto [n, err] = submit(api.get(), std::move(subs));
    back([this, n, err] { sent(n, err); });
  });
}

std::function<void()> Window::viewDownloads() const {
  return [host = Host] {
    if (host != nullptr) host->ShowDownloads();
  };
}

void Window::Send(std::vector<browser::Resource> resources) {
  std::erase_if(resources, [](const browser::Resource& r) { return !browser::Downloadable(r.URL); });
  if (resources.empty()) {
    notify(i18n::T("browser.toast.nothing"));
    return;
  }
  handOver(context(), std::move(resources));
}

void Window::SendPage() { SendPageURL(snap_.PageURL); }

void Window::Download(const std::string& kind, const std::string& url) {
  if (kind == "page") {
    SendPageURL(url);
    return;
  }
  Send({browser::Resource{.URL = url, .Kind = browser::KindOfURL(url), .Name = nameOfURL(url), .Via = "menu"}});
}

void Window::SendPageURL(const std::string& url) {
  // Unlike Send, an address that cannot be downloaded is passed over without a toast.
  if (!browser::Downloadable(url)) return;
  // The page's own address: the node's handlers read it, with no page referring to it.
  Context c = context();
  c.Referer.clear();
  handOver(std::move(c), {browser::Resource{.URL = url}});
}

std::function<void(browser::Capture)> Window::Captured() {
  // Client is read here, once, so a function already given out keeps its client when the member
  // changes later. The function blocks its caller while submit runs.
  return [api = Client, back = postBack(), this](browser::Capture c) {
    if (!c.User) {
      // The page started it by itself: it waits for the user on the bar.
      back([this, c = std::move(c)]() mutable {
        if (Downloads) Downloads->Hold(std::move(c));
      });
      return;
    }
    const std::string url = c.URL;
    const base::Error err = submit(api.get(), {c.Submission()}).second;
    back([this, err, url] {
      if (err) {
        notify(i18n::T("browser.toast.fallback"));
        if (Fallback) Fallback(url);
        return;
      }
      notify(i18n::T("browser.toast.sent"), i18n::T("browser.toast.view"), viewDownloads());
    });
  };
}

void Window::AllowDownloads() {
  if (!Downloads) return;
  std::vector<browser::Capture> held = Downloads->Allow();
  if (held.empty()) return;
  spawn([held = std::move(held), api = Client, back = postBack(), this] {
    std::vector<model::Submission> subs;
    subs.reserve(held.size());
    // A capture builds its submission from what it recorded, so neither readCookies nor context()
    // is asked here.
    for (const browser::Capture& c : held) subs.push_back(c.Submission());
    auto [n, err] = submit(api.get(), std::move(subs));
    back([this, n, err] { sent(n, err); });
  });
}

void Window::DismissDownloads() {
  if (Downloads) Downloads->Dismiss();
}

void Window::sent(int n, const base::Error& err) {
  auto failed = [&] { notify(i18n::T("browser.toast.failed", {{"Reason", present::Error(err)}})); };
  if (n == 0 && err) {
    failed();
    return;
  }
  const auto view = viewDownloads();
  // Zero without an error also lands here, as when a batch answers with no tasks and no failures.
  if (n <= 1) {
    notify(i18n::T("browser.toast.sent"), i18n::T("browser.toast.view"), view);
  } else {
    notify(i18n::T("browser.toast.sent_many", {{"Count", static_cast<std::int64_t>(n)}}), i18n::T("browser.toast.view"),
           view);
  }
  // After a partial success the failure toast follows the success one: one of two refused shows
  // both.
  if (n > 0 && err) failed();
}

}  // namespace wendloft::browserwin
