/*
 * Remembers window rectangles by key in a JSON file and puts windows back where they were. The
 * constructor loads the file into a map; Get reads that map, and Set rewrites the whole file when
 * an entry changes. Follow places a window, then listens to its geometry signals and saves through
 * Set once it rests or hides. Those handlers capture the WindowState, so it must outlive the
 * windows it follows.
 */
#include "gui/desktop/window_state.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "logx/log.h"

namespace wendloft::desktop {

namespace {

constexpr int kKeepAfterMs = 500;  // a move or resize is kept once it rests this long

// The available area of the screen a rectangle belongs to: the one it overlaps most, else
// the one nearest to its middle; empty without screens.
QRect areaFor(const QRect& r) {
  QRect best;
  qint64 most = 0;
  // Negative means that no screen has been measured yet, so the first one is taken whatever its
  // distance.
  qint64 nearest = -1;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    const QRect common = a.intersected(r);
    // Widened before multiplying, so that large rectangles do not overflow int.
    const qint64 shared = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
    const QPoint d = a.center() - r.center();
    const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
    // Distance decides only while no screen overlaps. Overlaps of 200 and then 500 pick the second
    // screen; with no overlap, squared distances of 900 and then 400 also pick the second. A tie
    // keeps the earlier one.
    if (shared > most || (most == 0 && (nearest < 0 || distance < nearest))) {
      best = a;
      if (shared > most) most = shared;
      nearest = distance;
    }
  }
  return best;
}

// The rectangle moved to lie inside the area, and shrunk to it (not below least) when sized.
QRect inside(QRect r, const QRect& area, bool sized, const QSize& least) {
  if (area.isEmpty()) return r;
  // The order matters: the minimum is applied last and wins, so a least width of 900 stays 900 in
  // an area 800 wide.
  if (sized) r.setSize(r.size().boundedTo(area.size()).expandedTo(least));
  // QRect's right is left + width - 1, hence the + 1. In an area from 0 to 1919 a window 800 wide
  // can start at 1120 at most, so 1500 becomes 1120. The inner max keeps the upper bound from
  // falling below the lower, which clamp does not allow; a window too wide sits at the left edge.
  r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() + 1 - r.width())));
  r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() + 1 - r.height())));
  return r;
}

}  // namespace

WindowState::WindowState(std::string folder) {
  if (folder.empty()) return;
  path_ = folder + "/window-state.json";
  QFile f(QString::fromStdString(path_));
  if (!f.open(QIODevice::ReadOnly)) return;
  // Content that does not parse as JSON gives an empty object, so the loop adds nothing.
  const QJsonObject all = QJsonDocument::fromJson(f.readAll()).object();
  for (auto it = all.begin(); it != all.end(); ++it) {
    const QJsonObject o = it.value().toObject();
    Placement p{o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(), o.value("height").toInt()};
    // Missing or non-numeric fields read as 0, so an entry without a usable size is dropped here.
    if (p.Width > 0 && p.Height > 0 && p.Width <= 100000 && p.Height <= 100000) kept_[it.key().toStdString()] = p;
  }
}

std::optional<Placement> WindowState::Get(const std::string& key) const {
  auto it = kept_.find(key);
  if (it == kept_.end()) return std::nullopt;
  return it->second;
}

void WindowState::Set(const std::string& key, const Placement& p) {
  auto [it, added] = kept_.try_emplace(key, p);
  // An unchanged placement costs no disk write. A new key was stored by try_emplace and goes on to
  // be written.
  if (!added && it->second == p) return;
  it->second = p;
  write();
}

void WindowState::write() const {
  if (path_.empty()) return;
  QJsonObject all;
  for (const auto& [key, p] : kept_) {
    all.insert(QString::fromStdString(key),
               QJsonObject{{"x", p.X}, {"y", p.Y}, {"width", p.Width}, {"height", p.Height}});
  }
  // If a step fails, the earlier file stays as it was. The map holds the new placement all the
  // same, so the next changed Set writes it too.
  QSaveFile f(QString::fromStdString(path_));
  if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(all).toJson(QJsonDocument::Indented)) < 0 ||
      !f.commit()) {
    logx::Warn("keeping the window's place", {{"file", path_}, {"err", f.errorString().toStdString()}});
  }
}

void WindowState::Follow(QWindow& window, const std::string& key, bool sized, const QWindow* over) {
  QRect r;
  if (auto p = Get(key)) {
    // A kept place that no longer fits a screen (one gone, or smaller) comes inside one.
    r = QRect(p->X, p->Y, sized ? p->Width : window.width(), sized ? p->Height : window.height());
    // Grown to the minimum before areaFor, so that the screen is chosen by the size the window
    // will really have.
    if (sized) r.setSize(r.size().expandedTo(window.minimumSize()));
    r = inside(r, areaFor(r), sized, window.minimumSize());
  } else {
    // None kept: centred over the owner on the owner's screen, or on the primary screen.
    QRect area;
    QPoint middle;
    if (over != nullptr) {
      area = areaFor(over->geometry());
      middle = over->geometry().center();
    } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
      area = primary->availableGeometry();
      middle = area.center();
    }
    r = QRect(QPoint(), window.size());
    r.moveCenter(middle);
    r = inside(r, area, sized, window.minimumSize());
    // Until it is moved or hidden, a window that grows to its content stays centred.
    struct Centred {
      bool on = true;
      QPoint middle, at;
      QRect area;
    };
    // The handlers below share this one state. The middle is taken after inside has moved the
    // rectangle, so later growth spreads from where the window really stands.
    auto c = std::make_shared<Centred>(Centred{.middle = r.center(), .at = r.topLeft(), .area = area});
    auto follow = [w = &window, c] {
      if (!c->on) return;
      QRect g(QPoint(), w->size());
      g.moveCenter(c->middle);
      g = inside(g, c->area, false, {});
      // Stored before setPosition, because that call's signals run moved, which would otherwise
      // take the new place for a move by someone else and end the centring.
      c->at = g.topLeft();
      if (w->position() != c->at) w->setPosition(c->at);
    };
    auto moved = [w = &window, c] {
      // A position other than the expected one came from outside follow. Centring then ends for
      // good.
      if (c->on && w->position() != c->at) c->on = false;
    };
    QObject::connect(&window, &QWindow::widthChanged, &window, follow);
    QObject::connect(&window, &QWindow::heightChanged, &window, follow);
    QObject::connect(&window, &QWindow::xChanged, &window, moved);
    QObject::connect(&window, &QWindow::yChanged, &window, moved);
    QObject::connect(&window, &QWindow::visibleChanged, &window, [c](bool visible) {
      if (!visible) c->on = false;
    });
  }
  // The connections that start the timer come after this, so signals sent during this call and the
  // resize do not schedule a save. Centred already holds this position, so moved accepts it.
  window.setPosition(r.topLeft());
  if (sized && r.size() != window.size()) window.resize(r.size());
  // A child of the window, so it goes with it and cannot fire for a window that is gone.
  auto* timer = new QTimer(&window);
  timer->setSingleShot(true);
  timer->setInterval(kKeepAfterMs);
  auto keep = [this, w = &window, key] {
    // A maximized or full-screen rectangle is not stored, so the last normal placement stays for
    // next time.
    if (w->width() <= 0 || w->height() <= 0 || (w->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
    // The size is stored even when sized is false; Follow does not read it back then.
    Set(key, {w->x(), w->y(), w->width(), w->height()});
  };
  QObject::connect(timer, &QTimer::timeout, &window, keep);
  // Starting a running timer restarts it, so a drag with many position changes is saved once, 500
  // ms after the last.
  auto later = [timer] { timer->start(); };
  QObject::connect(&window, &QWindow::xChanged, timer, later);
  QObject::connect(&window, &QWindow::yChanged, timer, later);
  QObject::connect(&window, &QWindow::widthChanged, timer, later);
  QObject::connect(&window, &QWindow::heightChanged, timer, later);
  // Saves at once on hiding, since the window and its timer may be destroyed before the interval
  // ends.
  QObject::connect(&window, &QWindow::visibleChanged, &window, [keep](bool visible) {
    if (!visible) keep();
  });
}

}  // namespace wendloft::desktop
