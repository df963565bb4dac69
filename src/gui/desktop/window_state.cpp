#include "gui/desktop/window_state.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "logx/log.h"

namespace wendloft::desktop {

namespace {

constexpr int kKeepAfterMs = 500;  // a move or resize is kept once it rests this long

bool onScreen(const QRect& r) {
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->availableGeometry().intersects(r)) return true;
  }
  return false;
}

}  // namespace

WindowState::WindowState(std::string folder) {
  if (folder.empty()) return;
  path_ = folder + "/window-state.json";
  QFile f(QString::fromStdString(path_));
  if (!f.open(QIODevice::ReadOnly)) return;
  const QJsonObject all = QJsonDocument::fromJson(f.readAll()).object();
  for (auto it = all.begin(); it != all.end(); ++it) {
    const QJsonObject o = it.value().toObject();
    Placement p{o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(), o.value("height").toInt()};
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
  QSaveFile f(QString::fromStdString(path_));
  if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(all).toJson(QJsonDocument::Indented)) < 0 ||
      !f.commit()) {
    logx::Warn("keeping the window's place", {{"file", path_}, {"err", f.errorString().toStdString()}});
  }
}

void WindowState::Follow(QWindow& window, const std::string& key, bool sized) {
  if (auto p = Get(key)) {
    const QRect r(p->X, p->Y, sized ? p->Width : window.width(), sized ? p->Height : window.height());
    if (onScreen(r)) {
      window.setPosition(r.topLeft());
      if (sized) window.resize(r.size().expandedTo(window.minimumSize()));
    }
  }
  auto* timer = new QTimer(&window);
  timer->setSingleShot(true);
  timer->setInterval(kKeepAfterMs);
  auto keep = [this, w = &window, key] {
    if (w->width() <= 0 || w->height() <= 0 || (w->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
    Set(key, {w->x(), w->y(), w->width(), w->height()});
  };
  QObject::connect(timer, &QTimer::timeout, &window, keep);
  auto later = [timer] { timer->start(); };
  QObject::connect(&window, &QWindow::xChanged, timer, later);
  QObject::connect(&window, &QWindow::yChanged, timer, later);
  QObject::connect(&window, &QWindow::widthChanged, timer, later);
  QObject::connect(&window, &QWindow::heightChanged, timer, later);
  QObject::connect(&window, &QWindow::visibleChanged, &window, [keep](bool visible) {
    if (!visible) keep();
  });
}

}  // namespace wendloft::desktop
