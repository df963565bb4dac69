// The browser window's content as Qt Quick reads it: BrowserWindowLogic over one Window. It
// keeps no state of its own: every property reads the window afresh after each change, and
// the window's queued toasts move to the window's own toast strip at each redraw.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>

#include "gui/browserwin/prompts_bridge.h"
#include "gui/browserwin/window.h"
#include "gui/components/toasts.h"

namespace wendloft::browserwin {

class WindowBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(BrowserWindowLogic)
  QML_UNCREATABLE("made with its window")
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
  Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
  Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool canOpenExternal READ canOpenExternal NOTIFY changed)
  Q_PROPERTY(bool panelShown READ panelShown NOTIFY changed)
  Q_PROPERTY(QString badge READ badge NOTIFY changed)
  Q_PROPERTY(bool hideWeb READ hideWeb NOTIFY changed)
  Q_PROPERTY(bool hasView READ hasView NOTIFY changed)
  Q_PROPERTY(bool autoFocus READ autoFocus NOTIFY changed)
  Q_PROPERTY(bool focusWanted READ focusWanted NOTIFY changed)
  Q_PROPERTY(wendloft::components::ToastQueue* toasts READ toasts CONSTANT)
  Q_PROPERTY(wendloft::browserwin::PromptsBridge* prompts READ prompts CONSTANT)

 public:
  // The window must outlive the bridge.
  explicit WindowBridge(Window& window, QObject* parent = nullptr);

  Window& window() { return w_; }
  // Runs fn on this object's thread, then redraws; dropped when the bridge is gone first.
  void post(std::function<void()> fn);
  // A post that may be called from any thread, also after the bridge has gone. Made on the
  // bridge's thread.
  std::function<void(std::function<void()>)> poster();
  // Moves the queued toasts to the strip and tells the view that the window changed.
  void redraw();

  int revision() const { return revision_; }
  QString address() const;
  void setAddress(const QString& text);
  bool canGoBack() const { return w_.Enabled(Tool::Back); }
  bool canGoForward() const { return w_.Enabled(Tool::Forward); }
  bool loading() const { return w_.Loading(); }
  bool canOpenExternal() const { return w_.Enabled(Tool::External); }
  bool panelShown() const { return w_.panel(); }
  QString badge() const { return QString::fromStdString(w_.Badge()); }
  bool hideWeb() const { return w_.hideWeb(); }
  bool hasView() const { return w_.Draw; }
  bool autoFocus() const { return w_.AutoFocus(); }
  bool focusWanted() const { return w_.wantAddr(); }
  components::ToastQueue* toasts() const { return toasts_; }
  // The sign-in sheet, certificate warning, pop-up bar and menus.
  PromptsBridge* prompts() const { return prompts_; }

  Q_INVOKABLE void back();
  Q_INVOKABLE void forward();
  Q_INVOKABLE void reload();
  Q_INVOKABLE void stop();
  Q_INVOKABLE void openExternal();
  Q_INVOKABLE void togglePanel();
  // The user submitted the address field.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void focusAddress();
  // The field's focus after a draw.
  Q_INVOKABLE void addressFocused(bool in);
  // Whether the view is to focus the field now; the request is used up.
  Q_INVOKABLE bool takeFocusRequest();
  // The button of a toast: what it does, once; the toast goes.
  Q_INVOKABLE void toastAction(int id);

 signals:
  void changed();

 private:
  void click(Tool t);

  Window& w_;
  components::ToastQueue* toasts_;
  std::map<int, std::function<void()>> actions_;  // by toast id, while the toast shows
  PromptsBridge* prompts_;
  int revision_ = 0;
};

}  // namespace wendloft::browserwin
