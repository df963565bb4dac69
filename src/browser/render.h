// The hidden page renderer: a small pool of web views that load a page, let its scripts run
// until the page's sniffer says it has settled (or a limit passes) and hand back the
// document's HTML. Rules plugins, script plugins and the plugin manager render through it.
//
// Nothing here knows a web engine: views come from a ViewFactory (window-backed ones from
// WindowViews in browser/views.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "browser/sniffer.h"
#include "core/plugins/cookies.h"
#include "ext/rules/rules.h"
#include "model/cookie.h"

namespace wendloft::browser {

// What the desktop program renders with.
inline constexpr int kRenderMax = 2;
inline constexpr std::chrono::seconds kRenderIdleTTL{60};
inline constexpr std::chrono::seconds kRenderTimeout{30};
inline constexpr std::chrono::milliseconds kRenderQuiet{700};
inline constexpr std::chrono::seconds kRenderSettle{8};
inline constexpr std::chrono::milliseconds kRenderPoll{150};
// The bound of one readiness poll.
inline constexpr std::chrono::seconds kRenderPollLimit{3};
// Where a view is sent when it goes back to the pool.
inline constexpr std::string_view kBlankPage = "about:blank";

struct Options {
  int Max = 0;                     // renders at once; below 1 counts as 1
  base::Duration IdleTTL{0};       // how long an idle view lives
  base::Duration Timeout{0};       // one render, the wait for a slot included; 0 or less: kRenderTimeout
  base::Duration Quiet{0};         // page idle time that counts as settled
  base::Duration Settle{0};        // longest wait for settling after the load event
  base::Duration Poll{0};          // period of the readiness polls; 0 or less: kRenderPoll
  base::Clock* Clock = nullptr;    // null: the real clock
  // True on the thread the views live on (the UI thread), where a render would wait on
  // itself: Render called there fails at once. Absent: no thread is refused.
  std::function<bool()> UIThread{};
};

// The options of the desktop program (UIThread left to the caller).
Options DefaultOptions();

struct Result {
  std::string URL{};    // page address of the last successful snapshot
  std::string Title{};  // its document title
  std::string HTML{};   // the document element's outer HTML; empty when the page gave no string
  browser::Snapshot Snapshot{};
  base::Duration Loaded{0};  // from the navigation request to the load event
  base::Duration Total{0};   // from the call to the end, the wait for a slot included
  bool Quiet = false;        // the page settled; false when Settle ran out
  bool Reused = false;       // an idle view was reused
  int ViewCount = 0;         // views alive when the render ended (on success only)
};

// What the renderer needs of a web view. Callbacks may come on any thread and must not
// block; after the returned function has been called no new call starts.
class View : public Evaler {
 public:
  using Unsubscribe = std::function<void()>;

  virtual void Close() = 0;
  // EvalContext of Evaler: evaluates in the top frame.
  virtual base::Error LoadURL(std::string_view address) = 0;
  // The page's process ended, with a reason.
  virtual Unsubscribe OnGone(std::function<void(std::string reason)> fn) = 0;
  // A load of the top frame ended: no error on success.
  virtual Unsubscribe OnLoad(std::function<void(base::Error err)> fn) = 0;
};

// A view that can take cookies before a page loads and forget everything a page left.
class CookieView {
 public:
  virtual ~CookieView() = default;
  virtual base::Error SetCookies(const std::vector<model::Cookie>& cookies) = 0;
  virtual base::Error Wipe() = 0;
};

// A view that holds every navigation of its top frame, redirects included, to a host test.
class GuardedView {
 public:
  virtual ~GuardedView() = default;
  // Until the returned function is called, a top-frame navigation to a host that allow
  // refuses (or to an address that is no http or https one with a host) is stopped before
  // its request and reported to refused with "ext.permission" naming the host. Outside a
  // guard only the blank page may load.
  virtual View::Unsubscribe Guard(rules::HostTest allow, std::function<void(base::Error err)> refused) = 0;
};

// Makes a view whose every frame runs the script at document start.
using ViewFactory = std::function<base::Result<std::unique_ptr<View>>(const std::string& script)>;

inline const base::Error ErrRendererClosed = base::New("browser: renderer closed");
inline const base::Error ErrOnUIThread = base::New("browser: a page cannot be rendered on the UI thread");
// Wrapped with the reason: "browser: the page's process died: <reason>".
inline const base::Error ErrPageProcessGone = base::New("browser: the page's process died");

class Renderer final : public plugins::CookieRenderer {
 public:
  Renderer(Options opt, ViewFactory factory);
  // Close().
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The HTML of the page, rendered without cookies.
  base::Result<std::string> Render(const base::Context& ctx, std::string_view url) override;
  // The HTML of the page, rendered with the cookies set in the view first.
  base::Result<std::string> RenderCookies(const base::Context& ctx, std::string_view url,
                                          const std::vector<model::Cookie>& cookies) override;
  // The whole result of a render without cookies, as RenderWith gives it.
  std::pair<Result, base::Error> RenderFull(const base::Context& ctx, std::string_view url);
  // One render. On failure while loading or settling the result still holds what was learnt
  // (HTML empty); a failure before the view loaded gives an empty result.
  std::pair<Result, base::Error> RenderWith(const base::Context& ctx, std::string_view url,
                                            const std::vector<model::Cookie>& cookies);

  // Views alive.
  int Views() const;
  // Ends the renderer: idle views are destroyed, renders in progress finish and their views
  // are destroyed when they come back, later renders fail with ErrRendererClosed.
  void Close();

  struct pool;

 private:
  std::shared_ptr<pool> p_;
};

}  // namespace wendloft::browser
