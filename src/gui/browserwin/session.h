// One open browser window bound to one identity: its native window, the window's state and
// bridge, the web view of the identity, and the watch of the page's resources.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "browser/sniffer.h"
#include "gui/browserwin/bridge.h"
#include "gui/browserwin/guard_web.h"
#include "gui/browserwin/launcher.h"

class QQuickItem;
class QQuickView;
class QQuickWebEngineProfile;
class QWebEngineLoadingInfo;
class QKeyEvent;

namespace wendloft::browserwin {

// The web view's page as the window and the sniffer reach it. Evaluations may come from any
// thread; the view lives on the UI thread.
class QuickPage final : public QObject, public Web, public browser::Evaler {
  Q_OBJECT

 public:
  QuickPage(QQuickItem* view, QQuickWebEngineProfile* profile);
  ~QuickPage() override;

  bool CanGoBack() const override;
  bool CanGoForward() const override;
  bool IsLoading() const override;
  void GoBack() override;
  void GoForward() override;
  void Reload() override;
  void Stop() override;
  base::Error LoadURL(const std::string& url) override;
  std::string URL() const override;
  std::string UserAgent() const override;
  // Loads HTML under a base address.
  void LoadHTML(const std::string& html, const std::string& base);

  base::Result<base::Json> EvalContext(const base::Context& ctx, const std::string& script) override;
  // The view is going: waiting evaluations end.
  void Close();

 public slots:
  void evaluated(int id, const QVariant& result);

 private:
  struct Call {
    bool done = false;
    base::Result<base::Json> result = base::Fail(base::New("browser: no answer"));
  };

  QPointer<QQuickItem> view_;
  QPointer<QQuickWebEngineProfile> profile_;
  std::mutex mu_;
  std::condition_variable cv_;
  int next_ = 0;                                  // guarded by mu_
  std::map<int, std::shared_ptr<Call>> calls_;    // guarded by mu_
  bool closed_ = false;                           // guarded by mu_
};

// The identity operations of one session. The window's background tasks hold it, so it
// outlives the session: once the session is gone, its steps on the window are dropped.
class SessionIdentities final : public ProfileHost {
 public:
  SessionIdentities(Launcher& l, Session* s);

  std::string Active() const override;
  base::Error Add(const std::string& name) override;
  base::Error Clear(const std::string& id) override;
  base::Error Delete(const std::string& id) override;
  base::Error Rename(const std::string& id, const std::string& name) override;
  std::string Label(const std::string& id) const override;
  std::vector<browser::Profile> List() const override;
  void Switch(const std::string& id) override;

 private:
  Launcher& l_;
  const QPointer<Session> s_;
};

class Session final : public QObject {
  Q_OBJECT

 public:
  explicit Session(Launcher& launcher);
  ~Session() override;

  // Binds the window to an identity: a new web view with its sniffer and watch.
  base::Error attach(const std::string& id);
  // Drops the web view (at once when now: its profile is about to close).
  void detach(bool now = false);
  void front();
  void load(const std::string& address);
  void blank();
  void swap(std::string id);
  std::string title() const;
  bool gone() const { return gone_; }
  // Loads of this window's pages that have ended, in success or failure.
  int loads() const { return loads_; }

  QQuickView* native() const { return native_.get(); }
  Window& window() { return w_; }
  WindowBridge* bridge() const { return bridge_.get(); }
  QuickPage* page() const { return page_.get(); }

  // The context menu's entries to the node hand their kind and URL here.
  DownloadFn Download{};
  // The capture's skip rule: true leaves the download to the web view.
  bool skip(const std::string& url) { return skipCapture(*allowances_, url); }
  Auth& auth() { return *auth_; }
  Certs& certs() { return *certs_; }
  allowances& allowed() { return *allowances_; }

  // The identity operations, as the window reaches them.
  std::string Active() const { return identity_; }
  base::Error Add(const std::string& name) { return ids_->Add(name); }
  base::Error Clear(const std::string& id) { return ids_->Clear(id); }
  base::Error Delete(const std::string& id) { return ids_->Delete(id); }
  base::Error Rename(const std::string& id, const std::string& name) { return ids_->Rename(id, name); }
  std::string Label(const std::string& id) const { return ids_->Label(id); }
  std::vector<browser::Profile> List() const { return ids_->List(); }
  void Switch(const std::string& id) { ids_->Switch(id); }

 private slots:
  void urlChanged();
  void loadingChanged(const QWebEngineLoadingInfo& info);
  void titleChanged();

 private:
  friend class Launcher;
  friend class SessionIdentities;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // Whether a point of the window's content lies on the web view, and whether the view has
  // the keyboard: what the user does there is their own gesture on the page.
  bool onPage(QPointF at) const;
  bool focusOnPage() const;
  // A key that counts as a gesture: not Escape, a lone modifier or a repeat.
  static bool userKey(const QKeyEvent& e);
  void fail(const base::Error& err);
  void redraw();
  void setTitle();
  // Asks the window to redraw on a later turn.
  void later();
  // The page's context menu: the view's usual entries, then the entries to the node.
  void context(const ContextTarget& t, QPointF at);
  // The identity's data is being cleared: the view goes before its profile closes, and a
  // new one comes on the emptied identity, with the page it showed.
  void letGo(const std::string& id);
  void takeBack(const std::string& id);

  Launcher& l_;
  std::shared_ptr<browser::Popups> popups_ = std::make_shared<browser::Popups>();
  std::shared_ptr<SessionIdentities> ids_;
  std::shared_ptr<Auth> auth_ = std::make_shared<Auth>();
  std::shared_ptr<Certs> certs_ = std::make_shared<Certs>();
  std::shared_ptr<allowances> allowances_ = std::make_shared<allowances>();
  QPointer<PageHooks> hooks_;
  Window w_;
  std::unique_ptr<QQuickView> native_;
  std::unique_ptr<WindowBridge> bridge_;
  std::unique_ptr<QuickPage> page_;
  QPointer<QQuickItem> view_;
  QQuickWebEngineProfile* private_ = nullptr;  // the private identity's session, owned
  std::string identity_;
  std::string pageTitle_;
  base::CancelFunc stopWatch_;
  std::function<void()> unhook_;  // removes the capture of the page's downloads
  std::thread watch_;
  std::shared_ptr<std::atomic<bool>> visible_ = std::make_shared<std::atomic<bool>>(false);
  bool gone_ = false;
  bool pressOnPage_ = false;  // the last press of a button landed on the web view
  int loads_ = 0;
  std::function<void()> unwatch_;  // ends the watch of the identities' clearings
  std::string held_;               // the page shown when the view went for a clearing
};

}  // namespace wendloft::browserwin
