/*
 * Connects the Qt Quick view to one Window. Calls from the view change the window and mostly end
 * in redraw, which moves queued toasts to the strip, raises the revision and emits changed so that
 * the properties are read again. Work from other threads enters through poster, which queues it on
 * the UI thread.
 */
#include "gui/browserwin/bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>

#include "gui/components/texts_bridge.h"
#include "gui/components/toasts.h"

namespace wendloft::browserwin {

WindowBridge::WindowBridge(Window& window, QObject* parent)
    : QObject(parent), w_(window), toasts_(new components::ToastQueue(this)), prompts_(new PromptsBridge(window, this)) {
  w_.init();
  connect(this, &WindowBridge::changed, prompts_, &PromptsBridge::changed);
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &WindowBridge::redraw);
  // A toast gone, its button goes too.
  connect(toasts_, &components::ToastQueue::itemsChanged, this, [this] {
    // Drops the actions whose toast id is no longer in the strip, so actions_ does not outgrow it.
    std::erase_if(actions_, [this](const auto& a) {
      const QVariantList items = toasts_->items();
      return std::none_of(items.begin(), items.end(),
                          [&](const QVariant& v) { return v.toMap().value("id").toInt() == a.first; });
    });
  });
}

void WindowBridge::post(std::function<void()> fn) { poster()(std::move(fn)); }

std::function<void(std::function<void()>)> WindowBridge::poster() {
  return [self = QPointer<WindowBridge>(this), app = QPointer<QCoreApplication>(QCoreApplication::instance())](
             std::function<void()> fn) {
    // Checked on the UI thread, where the bridge goes.
    QMetaObject::invokeMethod(
        app.data(),
        [self, fn = std::move(fn)] {
          // Tested when the queued call runs, not when it is posted, since the bridge may be
          // destroyed in between.
          if (!self) return;
          fn();
          self->redraw();
        },
        Qt::QueuedConnection);
  };
}

void WindowBridge::redraw() {
  for (Toast& t : w_.TakeToasts()) {
    const int id = toasts_->show(QString::fromStdString(t.text), QString::fromStdString(t.action));
    // Kept only for a toast that got an id, has a button label and has something to run.
    if (id != 0 && !t.action.empty() && t.run) actions_[id] = std::move(t.run);
  }
  revision_++;
  emit changed();
}

QString WindowBridge::address() const { return QString::fromStdString(w_.addr()); }

void WindowBridge::setAddress(const QString& text) {
  // Writing back the text just read stops here, without another redraw.
  if (text.toStdString() == w_.addr()) return;
  w_.setAddr(text.toStdString());
  redraw();
}

void WindowBridge::click(Tool t) {
  w_.Click(t);
  redraw();
}

void WindowBridge::back() { click(Tool::Back); }
void WindowBridge::forward() { click(Tool::Forward); }
void WindowBridge::reload() { click(Tool::Reload); }
void WindowBridge::stop() { click(Tool::Stop); }
void WindowBridge::openExternal() { click(Tool::External); }

void WindowBridge::togglePanel() {
  w_.TogglePanel();
  redraw();
}

void WindowBridge::submit() {
  w_.Submit();
  redraw();
}

void WindowBridge::focusAddress() {
  w_.FocusAddress();
  redraw();
}

void WindowBridge::addressFocused(bool in) { w_.setAddrIn(in); }

bool WindowBridge::takeFocusRequest() { return w_.TakeWantAddr(); }

void WindowBridge::toastAction(int id) {
  auto it = actions_.find(id);
  std::function<void()> run;
  // Taken out before dismiss, whose itemsChanged handler erases the entry of a vanished toast. It
  // runs after the dismissal, from the local copy.
  if (it != actions_.end()) run = std::move(it->second);
  toasts_->dismiss(id);
  if (run) run();
  redraw();
}

}  // namespace wendloft::browserwin
