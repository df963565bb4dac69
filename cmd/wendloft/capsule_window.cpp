/*
 * Gives the capsule's host its real window, a frameless QML view on X11, along with a clock on Qt
 * timers and the list of screens. The window passes moves, screen changes and timed pointer
 * readings to the Capsule that the Host callback returns, and the Capsule answers through the
 * CapsuleWindow calls. Card state reaches the QML through a bridge belonging to the engine,
 * attached on construction and detached on destruction. Everything here runs on the UI thread.
 */
#include "capsule_window.h"

#include <QCursor>
#include <QPointer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "close_filter.h"
#include "gui/mini/capsule_bridge.h"
#include "i18n/i18n.h"
#include "logx/log.h"

#if WL_CAPSULE_XCB
#include <xcb/xcb.h>
#endif

// A statically linked QML module has to be referenced by name, or the linker may leave its
// registration out.
Q_IMPORT_QML_PLUGIN(Wendloft_MiniPlugin)

namespace wendloft::desktop {
namespace {

// Built from width and height because QRect's own right() and bottom() name the last pixel inside,
// while a Box ends one past it.
Box FromRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Puts the window on every workspace: _NET_WM_DESKTOP 0xFFFFFFFF, set while it is withdrawn.
void OnEveryDesktop(QWindow& w) {
#if WL_CAPSULE_XCB
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (c == nullptr) return;
  static constexpr char kName[] = "_NET_WM_DESKTOP";
  // Waits for the server's answer. The 0 has the atom created if it does not exist yet, the length
  // leaves out the closing zero byte, and the reply is freed by the caller.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
  if (atom == nullptr) return;
  const std::uint32_t all = 0xFFFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(w.winId()), atom->atom,
                      XCB_ATOM_CARDINAL, 32, 1, &all);
  xcb_flush(c);
  std::free(atom);
#else
  (void)w;
#endif
}

class XCapsuleWindow final : public CapsuleWindow {
 public:
  XCapsuleWindow(const CapsuleWindowOptions& o, mini::CapsuleState& st, int width, int height)
      : host_(o.Host), view_(std::make_unique<QQuickView>(o.Engine, nullptr)) {
    mini::CapsuleBridge* bridge = mini::CapsuleBridge::of(*o.Engine);
    // Attached before the QML is loaded, so that the state is already there when the card is first
    // built.
    bridge->attach(&st);
    bridge_ = bridge;

    QQuickView& v = *view_;
    v.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
               Qt::NoDropShadowWindowHint);
    // Qt's xcb platform reads this property when the window is mapped and then does not activate
    // it.
    v.setProperty("_q_showWithoutActivating", true);
    QSurfaceFormat format = v.format();
    // The alpha channel has to be asked for before create(), since the format of an existing
    // native window no longer changes; the transparent colour depends on it.
    format.setAlphaBufferSize(8);
    v.setFormat(format);
    v.setColor(Qt::transparent);
    v.setTitle(QString::fromStdString(i18n::T("mini.capsule")));
    // The root item follows the window, so SetBounds is enough to resize the card's room.
    v.setResizeMode(QQuickView::SizeRootObjectToView);
    v.setSource(QUrl("qrc:/qt/qml/Wendloft/Mini/Capsule.qml"));
    for (const auto& e : v.errors()) logx::Error("the capsule window", {{"qml", e.toString().toStdString()}});
    v.resize(width, height);
    v.create();

    // Closing is refused while the program runs.
    v.installEventFilter(new CloseFilter(&v, o.Quitting));
    // A diagonal move raises both signals; the second finds the box already recorded and
    // Capsule::moved() ignores it.
    QObject::connect(&v, &QWindow::xChanged, &v, [this] { moved(); });
    QObject::connect(&v, &QWindow::yChanged, &v, [this] { moved(); });

    ticks_ = new QTimer(&v);
    ticks_->setInterval(kPointerTick);
    QObject::connect(ticks_, &QTimer::timeout, &v, [this] {
      if (Capsule* c = host_ ? host_() : nullptr) {
        // Read from the whole screen, as the host must also learn that the pointer is outside the
        // window.
        const QPoint at = QCursor::pos();
        c->pointer({at.x(), at.y()}, watch_);
      }
    });

    QObject::connect(bridge, &mini::CapsuleBridge::dragStarted, &v, [this](QPointF at) { dragStart(at); });
    QObject::connect(bridge, &mini::CapsuleBridge::dragMoved, &v, [this](QPointF at) { dragMove(at); });
    QObject::connect(bridge, &mini::CapsuleBridge::dragEnded, &v, [this] { dragging_ = false; });

    auto follow = [this](QScreen* s) {
      // The view is the context object, so these connections end with it although the screens live
      // on.
      QObject::connect(s, &QScreen::geometryChanged, view_.get(), [this] { displaysChanged(); });
      QObject::connect(s, &QScreen::availableGeometryChanged, view_.get(), [this] { displaysChanged(); });
    };
    for (QScreen* s : QGuiApplication::screens()) follow(s);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &v, [this, follow](QScreen* s) {
      follow(s);
      displaysChanged();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &v, [this] { displaysChanged(); });
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, &v, [this] { displaysChanged(); });
  }

  ~XCapsuleWindow() override {
    // The state belongs to the Capsule and the bridge may outlive both, so it must not keep the
    // pointer. The bridge is already null here if the engine went first.
    if (bridge_) bridge_->attach(nullptr);
  }

  void Show() override {
    // Repeated at each show, because a window manager may drop the property when the window is
    // withdrawn.
    OnEveryDesktop(*view_);
    view_->show();
  }
  void Hide() override { view_->hide(); }
  void SetBounds(const Box& b) override { view_->setGeometry(b.X, b.Y, b.W, b.H); }
  Box Bounds() const override { return FromRect(view_->geometry()); }
  void Redraw() override {
    if (bridge_) bridge_->redraw();
    view_->update();
  }
  void Watch(std::uint64_t watch) override {
    watch_ = watch;
    ticks_->start();
  }
  void Unwatch() override {
    watch_ = 0;
    ticks_->stop();
  }

  QQuickView& view() { return *view_; }

 private:
  void moved() {
    if (Capsule* c = host_ ? host_() : nullptr) c->moved();
  }
  void displaysChanged() {
    if (Capsule* c = host_ ? host_() : nullptr) c->displaysChanged();
  }
  // The window manager moves the window when it can; without one it follows the pointer.
  void dragStart(QPointF at) {
    // startSystemMove returns false where the platform cannot do it, and only then does dragMove
    // act.
    dragging_ = !view_->startSystemMove();
    from_ = at.toPoint();
    at_ = view_->position();
  }
  void dragMove(QPointF at) {
    // Counted from the start of the drag, so rounding does not add up: a window at 500,300 grabbed
    // at 510,320 goes to 520,290 when the pointer reaches 530,310.
    if (dragging_) view_->setPosition(at_ + (at.toPoint() - from_));
  }

  std::function<Capsule*()> host_;
  std::unique_ptr<QQuickView> view_;
  QPointer<mini::CapsuleBridge> bridge_;
  QTimer* ticks_ = nullptr;
  std::uint64_t watch_ = 0;
  bool dragging_ = false;
  QPoint from_, at_;
};

// A single-shot Qt timer; stopping it on the UI thread keeps it from firing.
class UITimer final : public base::Timer::Impl {
 public:
  explicit UITimer(QTimer* timer) : timer_(timer) {}
  bool Stop() override {
    // After firing, the timer is inactive and then deleted, which clears the guarded pointer; both
    // cases report that nothing was stopped.
    if (!timer_ || !timer_->isActive()) return false;
    timer_->stop();
    timer_->deleteLater();
    return true;
  }

 private:
  QPointer<QTimer> timer_;
};

class Clock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Steady() const override { return std::chrono::steady_clock::now(); }
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    // Needs the UI thread, whose event loop fires it. The application as parent deletes a timer
    // that never fires.
    auto* timer = new QTimer(qApp);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
      // Deletion waits for the event loop, so the callback stored in this connection stays alive
      // while fn runs.
      timer->deleteLater();
      fn();
    });
    // Rounded up so that it is not set short: 1.2 ms becomes 2. A negative delay counts as 0,
    // since Qt refuses negative intervals.
    timer->start(std::chrono::ceil<std::chrono::milliseconds>(std::max(d, std::chrono::nanoseconds(0))));
    return base::Timer(std::make_shared<UITimer>(timer));
  }
};

}  // namespace

base::Clock& UIClock() {
  static Clock clock;
  return clock;
}

std::unique_ptr<CapsuleWindow> MakeCapsuleWindow(const CapsuleWindowOptions& options, mini::CapsuleState& state,
                                                 int width, int height) {
  // The null result makes Capsule::create() give up on a window for good.
  if (QGuiApplication::platformName() != "xcb" || options.Engine == nullptr) return nullptr;
  return std::make_unique<XCapsuleWindow>(options, state, width, height);
}

QQuickView* CapsuleView(CapsuleWindow& window) {
  // Null for another kind of CapsuleWindow; otherwise the view stays owned by the window.
  auto* x = dynamic_cast<XCapsuleWindow*>(&window);
  return x ? &x->view() : nullptr;
}

std::vector<Display> Displays() {
  std::vector<Display> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* s : QGuiApplication::screens()) {
    out.push_back({.Area = FromRect(s->geometry()), .Work = FromRect(s->availableGeometry()), .Primary = s == primary});
  }
  return out;
}

}  // namespace wendloft::desktop
