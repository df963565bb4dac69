/*
 * Builds the tray menu once from the entry list and ties its clicks to the view model and the main
 * window. Later refreshes only relabel and enable the same actions, reading the totals the model
 * holds at that moment, so the model has to be refreshed first. Clicks that change the model, and
 * showing the window, are put off to a later turn of the UI loop. The icon is optional: the
 * factory returns a tray without one where the desktop has none, and refreshing or showing then
 * returns at once.
 */
#include "gui/tray/tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <utility>

#include "base/error.h"
#include "gui/theme/theme_bridge.h"
#include "logx/log.h"

namespace wendloft::tray {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QImage IconImage() {
  QImage image = theme::RenderIcon("Logo", QSize(kIconPoints * kIconScale, kIconPoints * kIconScale), Qt::black);
  // 16 points at scale 2 are drawn as 32x32 pixels; without the ratio Qt would take the image for
  // 32 points.
  image.setDevicePixelRatio(kIconScale);
  return image;
}

Menu::Menu(viewmodel::Model& m, QWindow* win, std::function<void()> quit) : m_(m), win_(win) {
  menu_.setObjectName("tray");
  // An entry with an empty ID is a separator and never enters actions_. The lookups below use
  // at(), which throws unless the entry list holds all four IDs.
  for (const Entry& e : Entries(m_.Overview)) {
    if (e.ID.empty()) {
      menu_.addSeparator();
      continue;
    }
    QAction* a = menu_.addAction(Q(e.Label));
    a->setObjectName(Q(e.ID));
    actions_.emplace(e.ID, a);
  }
  QObject::connect(actions_.at(std::string(kNew)), &QAction::triggered, &menu_, [this] {
    post([this] { m_.OpenAdd(); });
  });
  QObject::connect(actions_.at(std::string(kPauseAll)), &QAction::triggered, &menu_, [this] {
    post([this] {
      m_.PauseOrResumeAll();
      // PauseOrResumeAll has already refreshed the totals here, so the label flips in the same
      // turn.
      Refresh();
    });
  });
  QObject::connect(actions_.at(std::string(kOpen)), &QAction::triggered, &menu_, [this] { ShowWindow(); });
  QAction* quitting = actions_.at(std::string(kQuit));
  quitting->setMenuRole(QAction::QuitRole);
  QObject::connect(quitting, &QAction::triggered, &menu_, [quit = std::move(quit)] {
    if (quit) {
      quit();
    } else {
      QCoreApplication::quit();
    }
  });
  Refresh();
}

Menu::~Menu() = default;

void Menu::Refresh() {
  for (const Entry& e : Entries(m_.Overview)) {
    if (e.ID.empty()) continue;
    QAction* a = actions_.at(e.ID);
    a->setText(Q(e.Label));
    a->setEnabled(e.Enabled);
  }
}

QAction* Menu::Action(std::string_view id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void Menu::ShowWindow() {
  QTimer::singleShot(0, &menu_, [win = win_] {
    if (!win) return;
    win->show();
    win->raise();
    win->requestActivate();
  });
}

void Menu::post(std::function<void()> fn) {
  // The model's own way to the UI thread tells every window of the change.
  if (m_.Post) {
    // fn holds the Menu's this. menu_ is destroyed with the Menu, so a null pointer means that
    // this is gone and fn must not run. The timer below gets the same from having menu_ as its
    // context.
    m_.Post([fn = std::move(fn), menu = QPointer<QMenu>(&menu_)] {
      if (menu) fn();
    });
    return;
  }
  QTimer::singleShot(0, &menu_, [fn = std::move(fn), win = win_] {
    fn();
    if (win) win->requestUpdate();
  });
}

Tray::Tray(viewmodel::Model& m, QWindow* win, std::function<void()> quit) : m_(m), menu_(m, win, std::move(quit)) {}

Tray::~Tray() = default;

std::unique_ptr<Tray> Tray::New(viewmodel::Model& m, QWindow* win, std::function<void()> quit) {
  std::unique_ptr<Tray> t(new Tray(m, win, std::move(quit)));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    logx::Warn("tray: no icon in the menu bar", {logx::Err(base::New("tray: the desktop shows no tray icons"))});
    return t;
  }
  auto icon = std::make_unique<QSystemTrayIcon>();
  icon->setObjectName(Q(std::string(kIconID)));
  icon->setIcon(QIcon(QPixmap::fromImage(IconImage())));
  // The icon does not own the menu. Declared after menu_, icon_ is destroyed before it.
  icon->setContextMenu(t->menu_.Widget());
  QObject::connect(icon.get(), &QSystemTrayIcon::activated, t->menu_.Widget(),
                   [tray = t.get()](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) tray->show();
                   });
  // The icon has to be in place before Refresh, which returns early without one; the tooltip is
  // then set before the icon appears.
  t->icon_ = std::move(icon);
  t->Refresh();
  t->icon_->show();
  return t;
}

void Tray::Refresh() {
  if (!icon_) return;
  menu_.Refresh();
  icon_->setToolTip(Q(Tooltip(m_.Overview)));
}

void Tray::show() {
  if (!icon_) return;
  menu_.ShowWindow();
}

}  // namespace wendloft::tray
