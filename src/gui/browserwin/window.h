// The browser window's content without Qt: the toolbar's state, the address field, the
// resource panel's switch and badge, the latest sniffer snapshot kept fresh by a background
// watch, and the toasts waiting for the next draw. The page and the outside world are reached
// only through the interfaces below, which the session fills.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "browser/address.h"
#include "browser/gate.h"
#include "browser/profiles.h"
#include "browser/sniffer.h"
#include "gui/browserwin/send.h"
#include "gui/browserwin/auth.h"
#include "gui/browserwin/certs.h"

namespace wendloft::browserwin {

// The page of the current web view.
class Web {
 public:
  virtual ~Web() = default;
  virtual bool CanGoBack() const = 0;
  virtual bool CanGoForward() const = 0;
  virtual bool IsLoading() const = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual void Stop() = 0;
  virtual base::Error LoadURL(const std::string& url) = 0;
  virtual std::string URL() const = 0;
  virtual std::string UserAgent() const = 0;
};

// One sniffer snapshot of the page.
class Source {
 public:
  virtual ~Source() = default;
  virtual base::Result<browser::Snapshot> Poll(const base::Context& ctx) = 0;
};

// What the desktop program does for the window. Nothing answers.
class Host {
 public:
  virtual ~Host() = default;
  virtual void CopyText(const std::string& text) = 0;
  virtual void OpenExternal(const std::string& url) = 0;
  virtual void OpenSettings() = 0;
  virtual void ShowDownloads() = 0;
};

// The window's preferences; the setters persist at once.
class Prefs {
 public:
  virtual ~Prefs() = default;
  virtual bool BrowserPanel() const = 0;
  virtual std::string BrowserProfile() const = 0;
  virtual void SetBrowserPanel(bool on) = 0;
  virtual void SetBrowserProfile(const std::string& id) = 0;
};

// The identity operations the window offers.
class ProfileHost {
 public:
  virtual ~ProfileHost() = default;
  virtual std::string Active() const = 0;
  virtual base::Error Add(const std::string& name) = 0;
  virtual base::Error Clear(const std::string& id) = 0;
  virtual base::Error Delete(const std::string& id) = 0;
  virtual base::Error Rename(const std::string& id, const std::string& name) = 0;
  virtual std::string Label(const std::string& id) const = 0;
  virtual std::vector<browser::Profile> List() const = 0;
  virtual void Switch(const std::string& id) = 0;
};

// The order of resource kinds in the window; only these count on the panel's badge.
inline constexpr std::array<std::string_view, 6> kindOrder = {browser::KindVideo,    browser::KindAudio,
                                                              browser::KindImage,    browser::KindDocument,
                                                              browser::KindArchive,  browser::KindStream};

// How long the page area shows a plain box before the address field takes the focus.
inline constexpr std::chrono::milliseconds kAddressFocusDelay{80};
// How often the watch polls the page.
inline constexpr std::chrono::seconds kWatchPeriod{1};

inline const base::Error ErrNoPage = base::New("browser: no page");

struct Toast {
  std::string text{};
  std::string action{};  // the button's label; empty for none
  std::function<void()> run{};
};

// The identity dialog in progress; kind empty: none.
struct profileDialog {
  std::string kind{};  // "add", "rename", "clear", "delete"
  std::string id{};    // the identity acted on; empty for "add"
  std::string name{};  // the name field's text
  std::string err{};   // the error line; empty: none
  bool busy = false;   // the operation runs
};

// The toolbar's buttons, by element key.
enum class Tool { Back, Forward, Stop, Reload, External };

// One browser window's content. Everything runs on the UI thread except Watch and what is
// handed to Spawn.
class Window {
 public:
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Filled by the session.
  std::shared_ptr<clientAPI> Client{};
  // The current identity's cookies; absent: the web engine's default store.
  std::shared_ptr<const browser::CookieLister> Cookies{};
  browserwin::Host* Host = nullptr;
  std::shared_ptr<browserwin::Web> Web{};
  browserwin::Prefs* Prefs = nullptr;  // may be absent
  // Whether a web view is drawn in the page area; without one the placeholder stands there.
  bool Draw = false;
  // Runs a function on the UI thread, after which the window redraws; absent: at once.
  std::function<void(std::function<void()>)> Post{};
  // Runs a function on a new background task; absent: at once.
  std::function<void(std::function<void()>)> Spawn{};
  // Lets the page download a URL itself after the node refused it.
  std::function<void(const std::string& url)> Fallback{};
  std::shared_ptr<ProfileHost> Profiles{};  // background tasks keep it while they run
  std::shared_ptr<browser::Popups> Popups{};
  // The page's downloads: the user's go to the node, those the page starts itself wait here.
  std::shared_ptr<browser::DownloadGate> Downloads = std::make_shared<browser::DownloadGate>();
  std::shared_ptr<browserwin::Auth> Auth{};    // sign-in requests; may be absent
  std::shared_ptr<browserwin::Certs> Certs{};  // certificate faults; may be absent
  // The sign-in sheet's fields.
  SignInForm signin{};
  // Times the address field's focus step; null: the real clock.
  base::Clock* Clock = nullptr;

  // Prepares once: the panel as the preferences say (shown without them).
  void init();
  // init, then whether the panel is shown.
  bool Open();
  void TogglePanel();
  void setPanel(bool on);

  void post(std::function<void()> fn);
  void spawn(std::function<void()> fn);
  void notify(std::string text, std::string action = {}, std::function<void()> run = {});

  // Keeps the snapshot; one of another page clears the selection.
  void SetSnapshot(browser::Snapshot snap);
  // The page went to the URL: shown in the address field unless the user is typing there.
  void Navigated(const std::string& url);
  // Opens what address-bar text stands for; the address errors come back unchanged.
  base::Error Load(std::string_view text);
  // Moves the keyboard focus to the address field (through a plain page area for a moment,
  // since the native web view keeps the focus while drawn).
  void FocusAddress();
  // Keeps the snapshot fresh from source every period until ctx ends, polling only while
  // visible (absent: always) and posting only snapshots that tell something new. On its own
  // task; it touches the window only through post.
  void Watch(const base::Context& ctx, std::shared_ptr<Source> source, std::chrono::nanoseconds period,
             std::function<bool()> visible, base::Clock* clock = nullptr);

  // The toolbar, as drawn.
  bool Enabled(Tool t) const;
  bool Loading() const;
  // A click on a toolbar button.
  void Click(Tool t);
  // The address field's text and its focus as of the last draw.
  const std::string& addr() const { return addr_; }
  void setAddr(std::string text) { addr_ = std::move(text); }
  bool addrIn() const { return addrIn_; }
  void setAddrIn(bool in) { addrIn_ = in; }
  // Whether the field asks for the focus on its own (nothing typed, no page).
  bool AutoFocus() const;
  // The user submitted the address field: a refused address shows a toast at once.
  void Submit();
  // Whether the next draw focuses the address field; taking it clears it.
  bool wantAddr() const { return wantAddr_; }
  bool TakeWantAddr();
  bool hideWeb() const { return hideWeb_; }
  bool panel() const { return panel_; }
  bool started() const { return started_; }
  // The number of resources of a kind in kindOrder.
  std::size_t Counted() const;
  // The panel toggle's badge: the count, "99+" from 100, empty for none.
  std::string Badge() const;
  // The queued toasts, emptied.
  std::vector<Toast> TakeToasts();

  // Sending to the node (send.cpp). UI thread, except what Captured gives.
  browserwin::Context context() const;
  void Send(std::vector<browser::Resource> resources);
  void SendPage();
  void SendPageURL(const std::string& url);
  // A context-menu entry: "page" hands the address to the node's own handlers, the other
  // kinds go as one resource found by the menu.
  void Download(const std::string& kind, const std::string& url);
  // Hands a captured page download to the node when it follows the user's gesture, else holds
  // it for the bar; on the capture's task. What it reads of the window is taken now, on the
  // UI thread: the window may go before a capture comes.
  std::function<void(browser::Capture)> Captured();
  void Captured(browser::Capture c) { Captured()(std::move(c)); }
  // The downloads the page started by itself: how many wait, all of them to the node, or
  // none.
  std::size_t HeldDownloads() const { return Downloads ? Downloads->Held() : 0; }
  void AllowDownloads();
  void DismissDownloads();
  // Shows the outcome of Send or SendPageURL.
  void sent(int n, const base::Error& err);
  // A post for work on another task: the step is dropped when the window has gone.
  std::function<void(std::function<void()>)> postBack() const;

  const browser::Snapshot& snap() const { return snap_; }
  std::set<std::string>& selected() { return selected_; }
  const std::set<std::string>& selected() const { return selected_; }
  std::string filter{};
  profileDialog dlg{};

 private:
  // Hands the resources to the node as a page would ask for them (send.cpp): the cookies and
  // the node call on a background task, the outcome back through sent.
  void handOver(browserwin::Context c, std::vector<browser::Resource> resources);
  // The toasts' "View" button: the Downloads page.
  std::function<void()> viewDownloads() const;

  std::string addr_;
  bool addrIn_ = false;
  bool wantAddr_ = false;
  bool hideWeb_ = false;
  bool started_ = false;
  bool panel_ = true;
  browser::Snapshot snap_;
  std::set<std::string> selected_;
  std::vector<Toast> toasts_;
  // Dropped with the window: steps posted for it afterwards do nothing.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace wendloft::browserwin
