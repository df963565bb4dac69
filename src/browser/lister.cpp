/*
 * Lists a web engine profile's cookies by asking the developer tools protocol. Start makes two
 * views, a blank page in the given profile and the tools' page that inspects it, and then a timer
 * drives poll. Each poll reads what an earlier script run left in "answer" and runs the script
 * again until JSON comes or the time is up. Both ends go through finish, which reports once and
 * lets the object delete itself; deleting it earlier drops the callback uncalled.
 */
#include "browser/lister.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <string>
#include <utility>

#include "base/format.h"
#include "browser/store.h"

namespace wendloft::browser {

namespace {

// The page and the tools' page; the tools' answers land in "answer".
constexpr const char* kListingQml = R"(import QtQuick
import QtWebEngine
Item {
    id: root
    property string answer: ""
    property alias page: page
    property alias tools: tools
    // Their console messages (the tools' own) are nobody's concern.
    WebEngineView { id: page; width: 64; height: 64; onJavaScriptConsoleMessage: function () {} }
    WebEngineView { id: tools; width: 64; height: 64; onJavaScriptConsoleMessage: function () {} }
    function ask(script) { tools.runJavaScript(script, function (r) { root.answer = typeof r === "string" ? r : "" }) }
}
)";

// Run in the tools' page: once its front end stands, hooks the messages from the protocol and
// asks for the cookie list (again each kListAskRepeat without an answer); gives the answer's
// JSON text once one came, else a word.
constexpr const char* kAskScript = R"JS((function () {
  if (document.readyState !== "complete" || typeof DevToolsAPI === "undefined" || typeof DevToolsHost === "undefined")
    return "loading";
  const first = 1 << 30;
  let w = window.__wendloftCookies;
  if (!w) {
    w = window.__wendloftCookies = { answer: null, asked: 0, at: 0, chunks: "", size: 0 };
    const take = (m) => {
      try {
        const o = JSON.parse(m);
        if (typeof o.id === "number" && o.id > first && o.id <= first + w.asked) w.answer = m;
      } catch (e) {}
    };
    const whole = DevToolsAPI.dispatchMessage.bind(DevToolsAPI);
    DevToolsAPI.dispatchMessage = (m) => { take(m); return whole(m); };
    const chunk = DevToolsAPI.dispatchMessageChunk.bind(DevToolsAPI);
    DevToolsAPI.dispatchMessageChunk = (m, size) => {
      if (size) { w.chunks = ""; w.size = size; }
      w.chunks += m;
      if (w.chunks.length >= w.size) { take(w.chunks); w.chunks = ""; w.size = 0; }
      return chunk(m, size);
    };
  }
  if (w.answer !== null) return w.answer;
  if (Date.now() - w.at >= %d) {
    w.at = Date.now();
    w.asked++;
    DevToolsHost.sendMessageToEmbedder(JSON.stringify({ id: 0, method: "dispatchProtocolMessage",
      params: [JSON.stringify({ id: first + w.asked, method: "Network.getAllCookies" })] }));
  }
  return "asked";
})())JS";

// The page's address: a host that can never be reached; nothing is loaded from it.
constexpr const char* kBlankBase = "http://listed.wendloft.invalid/";

}  // namespace

// The time limit starts here, so it covers loading both pages as well as the answer. The callback
// comes from the event loop, after Start has returned, also when the views could not be made.
CookieListing* CookieListing::Start(QQmlEngine& engine, QQuickWebEngineProfile* profile,
                                    std::chrono::milliseconds limit, Done done) {
  auto* l = new CookieListing();
  l->done_ = std::move(done);
  l->until_ = std::chrono::steady_clock::now() + limit;
  l->timer_ = new QTimer(l);
  l->timer_->setInterval(kListPoll);
  QObject::connect(l->timer_, &QTimer::timeout, l, [l] { l->poll(); });

  QQmlComponent component(&engine);
  component.setData(kListingQml, QUrl("qrc:/wendloft/browser/listing.qml"));
  // Creation is left half done on purpose: both views must have their profiles before
  // completeCreate lets them start.
  QObject* made = component.beginCreate(engine.rootContext());
  l->item_ = qobject_cast<QQuickItem*>(made);
  QObject* page = l->item_ ? l->item_->property("page").value<QObject*>() : nullptr;
  QObject* tools = l->item_ ? l->item_->property("tools").value<QObject*>() : nullptr;
  // The timer stays stopped on this path, so poll does not meet the null item_. A creation once
  // begun is completed before its object is deleted.
  if (page == nullptr || tools == nullptr) {
    const std::string why = component.errorString().toStdString();
    if (made != nullptr) component.completeCreate();
    delete made;
    l->item_ = nullptr;
    // Posted rather than called, so the caller has the pointer before its callback runs; with l as
    // context, deleting l first cancels it.
    QTimer::singleShot(0, l, [l, why] {
      l->finish(base::Fail(base::Errorf("browser: could not make the cookie listing's pages: %s", why)));
    });
    return l;
  }
  // A profile of its own keeps the tools' page out of the one being listed.
  l->tools_ = new QQuickWebEngineProfile();
  page->setProperty("profile", QVariant::fromValue(profile));
  tools->setProperty("profile", QVariant::fromValue(l->tools_));
  component.completeCreate();
  page->setProperty("devToolsView", QVariant::fromValue(tools));
  QMetaObject::invokeMethod(page, "loadHtml", Q_ARG(QString, QString()), Q_ARG(QUrl, QUrl(kBlankBase)));
  l->timer_->start();
  return l;
}

// The views go before tools_, since a profile must outlive the pages that use it. The listed
// profile is not deleted here and has to live until this is done.
CookieListing::~CookieListing() {
  done_ = nullptr;
  delete item_;
  delete tools_;
}

void CookieListing::poll() {
  const QString answer = item_->property("answer").toString();
  // The script's waiting words, "loading" and "asked", do not start with a brace. The answer is
  // looked at before the clock, so one already there counts even when this tick comes after the
  // limit.
  if (answer.startsWith(u'{')) {
    finish(CookiesOfListing(answer.toStdString()));
    return;
  }
  if (std::chrono::steady_clock::now() >= until_) {
    finish(base::Fail(base::New("browser: the cookie service did not list its cookies in time")));
    return;
  }
  // The repeat interval is formatted in once. Running the script at each tick does not send a
  // request each time; the script keeps its own time of the last one.
  static const QVariant script = QString::fromStdString(base::Sprintf(kAskScript, kListAskRepeat.count()));
  QMetaObject::invokeMethod(item_, "ask", Q_ARG(QVariant, script));
}

// Stopping the timer keeps poll from running again before the deletion, which waits for the event
// loop. Taking done_ out first means it can be called only once.
void CookieListing::finish(base::Result<std::vector<QNetworkCookie>> r) {
  timer_->stop();
  Done done = std::exchange(done_, nullptr);
  deleteLater();
  if (done) done(std::move(r));
}

}  // namespace wendloft::browser
