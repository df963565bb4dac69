// The browser window's prompts and menus as Qt Quick reads them: the sign-in sheet, the
// certificate warning, the pop-up bar, the menu bar and the page's context menu. It keeps no
// state of its own beyond the menus the session hands it; every property reads the window
// afresh after each change.
#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/browserwin/auth.h"
#include "gui/browserwin/certs.h"
#include "gui/browserwin/menus.h"
#include "gui/browserwin/window.h"

namespace wendloft::browserwin {

class PromptsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(BrowserPromptsLogic)
  QML_UNCREATABLE("made with its window")
  Q_PROPERTY(bool signInShown READ signInShown NOTIFY changed)
  Q_PROPERTY(QString signInHost READ signInHost NOTIFY changed)
  Q_PROPERTY(QString signInRealm READ signInRealm NOTIFY changed)
  Q_PROPERTY(bool signInProxy READ signInProxy NOTIFY changed)
  Q_PROPERTY(bool signInFailed READ signInFailed NOTIFY changed)
  Q_PROPERTY(bool signInCanRemember READ signInCanRemember NOTIFY changed)
  Q_PROPERTY(QString user READ user WRITE setUser NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY changed)
  Q_PROPERTY(bool certShown READ certShown NOTIFY changed)
  Q_PROPERTY(QString certHost READ certHost NOTIFY changed)
  Q_PROPERTY(QString certError READ certError NOTIFY changed)
  Q_PROPERTY(QString certFingerprint READ certFingerprint NOTIFY changed)
  Q_PROPERTY(bool certOverridable READ certOverridable NOTIFY changed)
  Q_PROPERTY(int popups READ popups NOTIFY changed)
  Q_PROPERTY(int downloads READ downloads NOTIFY changed)
  Q_PROPERTY(QVariantList menuBar READ menuBar NOTIFY menuChanged)
  Q_PROPERTY(bool menuShown READ menuShown WRITE setMenuShown NOTIFY changed)

 public:
  // The window must outlive it; the window's bridge passes on its changed.
  PromptsBridge(Window& window, QObject* owner);

  // Carries out a standard action on the page ("copy", "back", …); set by the session.
  std::function<void(const std::string& role)> WebAction{};
  // Loads an allowed pop-up in the window's page; absent: through the window's page.
  std::function<void(const std::string& url)> Open{};

  void setMenu(std::vector<MenuItem> bar);
  // Opens the context menu with these items at the point of the window's content.
  void showContext(std::vector<MenuItem> items, QPointF at);

  bool signInShown() const;
  QString signInHost() const;
  QString signInRealm() const;
  bool signInProxy() const;
  bool signInFailed() const;
  bool signInCanRemember() const;
  QString user() const { return QString::fromStdString(w_.signin.user); }
  void setUser(const QString& v);
  QString password() const { return QString::fromStdString(w_.signin.password); }
  void setPassword(const QString& v);
  bool remember() const { return w_.signin.remember; }
  void setRemember(bool on);
  bool certShown() const;
  QString certHost() const;
  QString certError() const;
  QString certFingerprint() const;
  bool certOverridable() const;
  int popups() const;
  // The downloads the page started by itself, waiting.
  int downloads() const;
  QVariantList menuBar() const;
  // The menu bar shows after Alt until a menu closes or Alt comes again.
  bool menuShown() const { return menuShown_; }
  void setMenuShown(bool on);
  void toggleMenu() { setMenuShown(!menuShown_); }

  // The user field's first focus for a sheet: true once per sheet.
  Q_INVOKABLE bool takeSignInFocus();
  Q_INVOKABLE void submitSignIn();
  Q_INVOKABLE void cancelSignIn();
  Q_INVOKABLE void certBack();
  Q_INVOKABLE void certContinue();
  Q_INVOKABLE void allowPopup();
  Q_INVOKABLE void dismissPopups();
  Q_INVOKABLE void allowDownloads();
  Q_INVOKABLE void dismissDownloads();
  // A menu bar item chosen: its menu's and its own position.
  Q_INVOKABLE void runMenu(int menu, int item);
  // A context menu item chosen, by position.
  Q_INVOKABLE void runContext(int item);
  // A standard action the view leaves to the page.
  Q_INVOKABLE void webAction(const QString& role);

 signals:
  void changed();
  void menuChanged();
  // items: [{id, label, separator, role}]
  void contextRequested(const QVariantList& items, double x, double y);

 private:
  void sync();
  void run(const MenuItem& item);
  std::optional<Sheet> sheet() const;
  std::optional<CertProblem> problem() const;

  Window& w_;
  std::vector<MenuItem> bar_;
  std::vector<MenuItem> context_;
  bool menuShown_ = false;
};

// Shows or hides the menu bar when Alt is pressed and released alone in the window.
class AltWatch final : public QObject {
  Q_OBJECT

 public:
  explicit AltWatch(std::function<void()> toggle, QObject* parent = nullptr)
      : QObject(parent), toggle_(std::move(toggle)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  std::function<void()> toggle_;
  bool alone_ = false;  // Alt is down and nothing else came since
};

// The items as QML reads them: {id, label, separator, role, keys}.
QVariantList menuRows(const std::vector<MenuItem>& items);

}  // namespace wendloft::browserwin
