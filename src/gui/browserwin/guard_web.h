// The page hooks on the web engine's view: new windows, navigations, permission requests,
// file-system access, protocol handlers and client certificates, sign-in requests,
// certificate faults and the context menu; and the download restarted inside the page.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <string>

#include "gui/browserwin/guard.h"
#include "gui/browserwin/menus.h"

class QQuickItem;

namespace wendloft::browserwin {

// The hooks of one web view; they live as long as it (made by guard). UI thread.
class PageHooks final : public QObject {
  Q_OBJECT

 public:
  PageHooks(QQuickItem* view, guards g);

  // Opens the page's context menu for what lies under the pointer, at a point of the view.
  std::function<void(const ContextTarget& target, QPointF at)> Context{};

  // Carries out a standard action on the page ("copy", "back", "openLink", …).
  void act(const std::string& role);
  // The page is about to load the built-in blank page (HTML under "about:blank", which the
  // view reports as a data address): that one navigation is let through.
  void expectBlank() { blank_ = true; }
  // The view's QML side of the hooks.
  QObject* connections() const { return connections_; }

  Q_INVOKABLE void newWindow(QObject* request);
  Q_INVOKABLE void navigation(QObject* request);
  Q_INVOKABLE void signIn(QObject* request);
  Q_INVOKABLE void certificate(const QVariant& error);
  Q_INVOKABLE void contextMenu(QObject* request);

 private:
  QPointer<QQuickItem> view_;
  const guards g_;
  QPointer<QObject> connections_;
  bool blank_ = false;
};

// Installs the hooks on a web view, right after it is made.
PageHooks* guard(QQuickItem* view, guards g);

// Starts a download of the URL inside the page; never waits.
void retry(QQuickItem* view, const std::string& url);

}  // namespace wendloft::browserwin
