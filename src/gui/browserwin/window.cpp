/*
 * Holds the state of one browser window and turns user actions and page events into calls on the
 * page, the host and the preferences. Address text runs from Submit through Load to the page, and
 * a refusal waits as a toast until TakeToasts collects it. Snapshots come from Watch, which runs
 * on its own task and passes each new one to SetSnapshot through Post. Steps that run later hold a
 * weak reference to alive_ and do nothing once the window has gone.
 */
#include "gui/browserwin/window.h"

#include <algorithm>
#include <utility>

#include "i18n/i18n.h"

namespace wendloft::browserwin {

Window::Window() = default;
Window::~Window() = default;

// Without the guard, a window that has no preferences would show its panel again at the next Open
// after a toggle had hidden it.
void Window::init() {
  if (started_) return;
  started_ = true;
  panel_ = Prefs == nullptr || Prefs->BrowserPanel();
}

bool Window::Open() {
  init();
  return panel_;
}

void Window::TogglePanel() {
  // Must come first, so that the toggle flips the saved choice and not the default: saved false
  // becomes true.
  init();
  setPanel(!panel_);
}

void Window::setPanel(bool on) {
  panel_ = on;
  if (Prefs != nullptr) Prefs->SetBrowserPanel(on);
}

void Window::post(std::function<void()> fn) {
  if (Post) {
    Post(std::move(fn));
  } else {
    fn();
  }
}

void Window::spawn(std::function<void()> fn) {
  if (Spawn) {
    Spawn(std::move(fn));
  } else {
    fn();
  }
}

void Window::notify(std::string text, std::string action, std::function<void()> run) {
  toasts_.push_back({.text = std::move(text), .action = std::move(action), .run = std::move(run)});
}

void Window::SetSnapshot(browser::Snapshot snap) {
  // Compared before the move below replaces snap_.
  if (snap.PageURL != snap_.PageURL) selected_.clear();
  snap_ = std::move(snap);
}

void Window::Navigated(const std::string& url) {
  if (!addrIn_ && !url.empty() && url != "about:blank") addr_ = url;
  if (Downloads) Downloads->Navigated(url);
}

base::Error Window::Load(std::string_view text) {
  auto url = browser::Address(text);
  if (!url) return url.error();
  // Reached only for an accepted address; a refused one leaves the typed text in place. The gate
  // and the certificates hear of the URL before the page starts loading it.
  addr_ = *url;
  // A download the address turns out to be is the user's own.
  if (Downloads) Downloads->Entered(*url);
  if (Certs) Certs->Going(*url);
  if (!Web) return ErrNoPage;
  return Web->LoadURL(*url);
}

void Window::FocusAddress() {
  if (addrIn_ || !Draw) {
    wantAddr_ = true;
    return;
  }
  hideWeb_ = true;
  base::Clock& clock = Clock != nullptr ? *Clock : base::RealClock();
  std::weak_ptr<char> alive = alive_;
  // Post is copied because the window may be gone when the timer fires; the step looks at alive
  // before it touches any member.
  clock.AfterFunc(kAddressFocusDelay, [this, alive, post = Post] {
    auto step = [this, alive] {
      if (alive.expired()) return;
      wantAddr_ = true;
      hideWeb_ = false;
    };
    if (post) {
      post(step);
    } else {
      step();
    }
  });
}

void Window::Watch(const base::Context& ctx, std::shared_ptr<Source> source, std::chrono::nanoseconds period,
                   std::function<bool()> visible, base::Clock* clock) {
  base::Clock& c = clock != nullptr ? *clock : base::RealClock();
  // Copies taken now: the window may go while a poll runs.
  const auto post = Post;
  std::weak_ptr<char> alive = alive_;
  // Tells "nothing sent yet" from a first snapshot that equals the starting values, such as an
  // empty URL, Seq 0 and no resources.
  bool posted = false;
  std::string lastURL;
  std::int64_t lastSeq = 0;
  std::size_t lastCount = 0;
  while (!c.Sleep(ctx, period)) {
    if (visible && !visible()) continue;
    auto [pollCtx, cancel] = base::WithTimeout(ctx, browser::kWatchPollLimit);
    auto snap = source->Poll(pollCtx);
    cancel();
    if (!snap || ctx.Err()) continue;
    // The count matters beside Seq: Seq 2 with three resources is news after Seq 2 with two.
    if (posted && snap->PageURL == lastURL && snap->Seq == lastSeq && snap->Resources.size() == lastCount) continue;
    posted = true;
    lastURL = snap->PageURL;
    lastSeq = snap->Seq;
    lastCount = snap->Resources.size();
    auto step = [this, alive, s = std::move(*snap)]() mutable {
      if (!alive.expired()) SetSnapshot(std::move(s));
    };
    if (post) {
      post(std::move(step));
    } else {
      step();
    }
  }
}

bool Window::Enabled(Tool t) const {
  if (!Web) return false;
  switch (t) {
    case Tool::Back:
      return Web->CanGoBack();
    case Tool::Forward:
      return Web->CanGoForward();
    case Tool::Stop:
    case Tool::Reload:
      return true;
    case Tool::External: {
      const std::string url = Web->URL();
      return browser::Navigable(url) && url != "about:blank";
    }
  }
  return false;
}

bool Window::Loading() const { return Web && Web->IsLoading(); }

void Window::Click(Tool t) {
  // Also guards the calls below against a null Web, for which Enabled is false.
  if (!Enabled(t)) return;
  switch (t) {
    case Tool::Back:
      Web->GoBack();
      break;
    case Tool::Forward:
      Web->GoForward();
      break;
    case Tool::Stop:
      Web->Stop();
      break;
    case Tool::Reload:
      Web->Reload();
      break;
    case Tool::External:
      if (Host != nullptr) Host->OpenExternal(Web->URL());
      break;
  }
}

// A page at about:blank has a URL, so it counts as a page here and the field does not ask.
bool Window::AutoFocus() const { return addr_.empty() && (!Web || Web->URL().empty()); }

void Window::Submit() {
  base::Error err = Load(addr_);
  if (err && !base::Is(err, browser::ErrEmptyAddress)) notify(i18n::T("browser.bad_scheme"));
}

bool Window::TakeWantAddr() {
  const bool want = wantAddr_;
  wantAddr_ = false;
  return want;
}

std::size_t Window::Counted() const {
  return static_cast<std::size_t>(std::count_if(snap_.Resources.begin(), snap_.Resources.end(), [](const auto& r) {
    return std::find(kindOrder.begin(), kindOrder.end(), r.Kind) != kindOrder.end();
  }));
}

std::string Window::Badge() const {
  const std::size_t n = Counted();
  if (n == 0) return {};
  if (n >= 100) return "99+";
  return std::to_string(n);
}

std::vector<Toast> Window::TakeToasts() { return std::exchange(toasts_, {}); }

}  // namespace wendloft::browserwin
