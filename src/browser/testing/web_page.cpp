/*
 * Drives one engine page from a test. Loading waits through WaitUntil, which keeps the event loop
 * turning so that the engine's signals arrive, and console messages flow from the page subclass
 * back into the TestPage that owns it.
 */
#include "browser/testing/web_page.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <optional>
#include <nlohmann/json.hpp>

namespace wendloft::browsertest {

class TestPage::ConsolePage final : public QWebEnginePage {
 public:
  ConsolePage(QWebEngineProfile* profile, TestPage* owner) : QWebEnginePage(profile), owner_(owner) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    std::string text = message.toStdString();
    owner_->console_.push_back(text);
    if (owner_->on_console_) owner_->on_console_(text);
  }

 private:
  TestPage* owner_;
};

TestPage::TestPage(const browser::Sniffer* sniffer) : profile_(std::make_unique<QWebEngineProfile>()) {
  page_ = new ConsolePage(profile_.get(), this);
  if (sniffer != nullptr) browser::InstallSniffer(page_, *sniffer);
  evaler_ = std::make_unique<browser::PageEvaler>(page_);
}

// The page goes first because it must not outlive its profile, and because it reports console
// messages into this object's members.
TestPage::~TestPage() {
  delete page_;
  evaler_.reset();
  profile_.reset();
}

// Tests done() before the clock, so a condition met during the last 20 ms slice still counts and a
// zero bound checks once.
bool TestPage::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

bool TestPage::Load(const std::string& url, std::chrono::milliseconds bound) {
  std::optional<bool> finished;
  auto conn = QObject::connect(page_, &QWebEnginePage::loadFinished, [&finished](bool ok) { finished = ok; });
  page_->load(QUrl(QString::fromStdString(url)));
  bool in_time = WaitUntil([&] { return finished.has_value(); }, bound);
  // The handler writes to a local captured by reference, so a load that ends after the bound must
  // find it disconnected.
  QObject::disconnect(conn);
  return in_time && *finished;
}

base::Result<base::Json> TestPage::Eval(const std::string& script, std::chrono::milliseconds bound) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), bound);
  auto r = evaler_->EvalContext(ctx, script);
  cancel();
  return r;
}

}  // namespace wendloft::browsertest
