/*
 * Runs scripts in a web page for a caller that waits for the answer, and puts a named script into
 * a page for its new documents. An evaluation is a shared Call which the page's answer, the page's
 * destruction and the caller's giving up compete to finish; the first wins and later answers are
 * dropped. The page pointer and the pending calls sit in a State held by shared pointers, so
 * callbacks still queued stay valid after the evaluator is deleted. The State's lock guards the
 * page and the set, and each Call's own lock guards its answer.
 */
#include "browser/page_evaler.h"

#include <QEventLoop>
#include <QJSValue>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace wendloft::browser {

namespace {

constexpr const char* kScriptName = "wendloft-sniffer";

}  // namespace

base::Json JSONOfVariant(const QVariant& value) {
  QVariant v = value;
  if (v.metaType() == QMetaType::fromType<QJSValue>()) v = v.value<QJSValue>().toVariant();
  if (!v.isValid() || v.isNull()) return nullptr;
  switch (v.metaType().id()) {
    case QMetaType::QString:
      return v.toString().toStdString();
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    // Signed and unsigned integers are widened separately, so an unsigned value above the signed
    // 64-bit range is not turned negative.
    case QMetaType::LongLong:
      return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toULongLong();
    case QMetaType::Float:
    case QMetaType::Double:
      return v.toDouble();
    case QMetaType::QVariantList: {
      base::Json out = base::Json::array();
      // An element of an unsupported type becomes null and keeps its place, so the indexes match
      // the page's list.
      for (const QVariant& e : v.toList()) out.push_back(JSONOfVariant(e));
      return out;
    }
    case QMetaType::QVariantMap: {
      base::Json out = base::Json::object();
      const QVariantMap m = v.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) out[it.key().toStdString()] = JSONOfVariant(it.value());
      return out;
    }
    default:
      return nullptr;
  }
}

namespace {

// One evaluation: answered once, by the page, by the page's end or by the caller giving up.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Result<base::Json> result;
  std::function<void()> wake;  // on the page's thread: ends the caller's local loop
};

}  // namespace

struct PageEvaler::State {
  std::mutex mu;
  QWebEnginePage* page = nullptr;  // null once the page is gone
  std::set<std::shared_ptr<Call>> calls;
  QMetaObject::Connection gone;

  // Answers the call unless it has been answered; false when it had been.
  static bool finish(const std::shared_ptr<Call>& call, base::Result<base::Json> r) {
    std::function<void()> wake;
    {
      std::lock_guard lock(call->mu);
      if (call->done) return false;
      call->done = true;
      call->result = std::move(r);
      // Copied under the lock but called after it is released, since the woken caller takes the
      // same lock to read the answer.
      wake = call->wake;
    }
    call->cv.notify_all();
    if (wake) wake();
    return true;
  }

  void forget(const std::shared_ptr<Call>& call) {
    std::lock_guard lock(mu);
    calls.erase(call);
  }
};

void InstallSniffer(QWebEnginePage* page, const Sniffer& sniffer) { InstallScript(page, sniffer.Script()); }

void InstallScript(QWebEnginePage* page, const std::string& script) {
  QWebEngineScriptCollection& scripts = page->scripts();
  // The name is the key for replacement: without this removal a second install would leave both
  // scripts running in each new document.
  for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(kScriptName))) scripts.remove(old);
  QWebEngineScript s;
  s.setName(QString::fromLatin1(kScriptName));
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  s.setRunsOnSubFrames(true);
  s.setSourceCode(QString::fromStdString(script));
  scripts.insert(s);
}

PageEvaler::PageEvaler(QWebEnginePage* page) : st_(std::make_shared<State>()) {
  st_->page = page;
  // The handler holds a weak pointer, so the connection does not keep the State alive once the
  // evaluator and its calls are gone.
  std::weak_ptr<State> weak = st_;
  st_->gone = QObject::connect(page, &QObject::destroyed, [weak] {
    auto st = weak.lock();
    if (!st) return;
    std::set<std::shared_ptr<Call>> calls;
    {
      std::lock_guard lock(st->mu);
      st->page = nullptr;
      // Taken out under the lock and finished after it, so no caller is woken while the State is
      // locked.
      calls.swap(st->calls);
    }
    for (const auto& c : calls) State::finish(c, base::Fail(ErrPageGone));
  });
}

PageEvaler::~PageEvaler() { QObject::disconnect(st_->gone); }

base::Result<base::Json> PageEvaler::EvalContext(const base::Context& ctx, const std::string& script) {
  if (ctx.Err()) return base::Fail(ctx.Cause());
  auto call = std::make_shared<Call>();
  // This copy keeps the State alive if the evaluator is deleted while the call waits, for instance
  // by an event the local loop handles.
  auto st = st_;
  // Runs on the page's thread.
  auto start = [st, call, source = QString::fromStdString(script)] {
    QWebEnginePage* page;
    {
      std::lock_guard lock(st->mu);
      page = st->page;
    }
    if (page == nullptr) {
      State::finish(call, base::Fail(ErrPageGone));
      return;
    }
    page->runJavaScript(source, [st, call, page](const QVariant& v) {
      if (v.isValid()) {
        State::finish(call, JSONOfVariant(v));
        st->forget(call);
        return;
      }
      // The engine also answers pending calls with nothing when the page is being destroyed:
      // decide a turn later, when a destroyed page has said so.
      QMetaObject::invokeMethod(
          page,
          [st, call] {
            // On a living page, a script without a result ends here as null. If the page went
            // away, the destroyed handler has already given ErrPageGone.
            State::finish(call, base::Json(nullptr));
            st->forget(call);
          },
          Qt::QueuedConnection);
    });
  };

  bool here;
  {
    std::lock_guard lock(st->mu);
    if (st->page == nullptr) return base::Fail(ErrPageGone);
    // Registered under the lock that checked the page and before the script starts, so a page
    // destroyed from here on finds the call and answers it.
    st->calls.insert(call);
    here = st->page->thread() == QThread::currentThread();
    if (!here) QMetaObject::invokeMethod(st->page, start, Qt::QueuedConnection);
  }

  if (here) {
    QEventLoop loop;
    {
      std::lock_guard lock(call->mu);
      call->wake = [&loop] { loop.quit(); };
    }
    base::AfterFuncStop stop = base::AfterFunc(ctx, [&loop] {
      // Posted, not called directly, so that quit runs on the loop's own thread. A quit posted
      // before exec still takes effect, while a direct one would be lost.
      QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    start();
    // The call may be finished before the loop runs, as start does for a page already gone. Its
    // quit then had no effect, so done is checked before each exec.
    for (;;) {
      {
        std::lock_guard lock(call->mu);
        if (call->done) break;
      }
      if (ctx.Err()) break;
      loop.exec();
    }
    // The callback refers to the local loop, so it must have ended before the loop goes out of
    // scope. The other branch's callback shares ownership of the call and needs no such wait.
    stop.StopAndWait();
    std::lock_guard lock(call->mu);
    // A wake left behind would refer to the destroyed loop.
    call->wake = nullptr;
  } else {
    base::AfterFuncStop stop = base::AfterFunc(ctx, [call] {
      // Taking the lock keeps the notification from falling between the waiter's check and its
      // sleep, where it would be missed.
      std::lock_guard lock(call->mu);
      call->cv.notify_all();
    });
    std::unique_lock lock(call->mu);
    call->cv.wait(lock, [&] { return call->done || ctx.Done().IsSet(); });
    lock.unlock();
    stop();
  }

  // The caller has given up when the context ended first: a later answer is dropped.
  if (State::finish(call, base::Fail(ctx.Cause()))) {
    st->forget(call);
    return base::Fail(ctx.Cause());
  }
  // Reached only when an answer came first, even if the context has ended since.
  std::lock_guard lock(call->mu);
  return std::move(call->result);
}

}  // namespace wendloft::browser
