// The New Download panel as Qt Quick reads it: the singleton AddLogic of the module
// Wendloft.Panels.Add over the add dialog's state in the engine's ViewModel, and the per-host
// record AddState. AddLogic keeps no state of its own: every property reads the model, and
// every change goes to a model operation, after which the main bridge brings the views up to
// date.
//
//   import Wendloft.Panels.Add
//   Add { }                          // the dialog over the main window
//   AddWindow { }                    // the add window's content
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/panels/add/add.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::panels {

class AddBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AddLogic)
  QML_SINGLETON
  Q_PROPERTY(bool adding READ adding NOTIFY changed)
  Q_PROPERTY(QString draft READ draft NOTIFY changed)
  // Lines is present: the link area replaces the field.
  Q_PROPERTY(bool batch READ batch NOTIFY changed)
  Q_PROPERTY(QString layer READ layer NOTIFY changed)
  Q_PROPERTY(QString hint READ hintText NOTIFY changed)
  // [{glyph, label}] of the hint bar.
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  // [{name, provider, label, badge, tags}] of the methods, in order.
  Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
  Q_PROPERTY(int selected READ selected NOTIFY changed)
  // The method list shows.
  Q_PROPERTY(bool methodsShown READ methodsShown NOTIFY changed)
  // The label of the remember checkbox; empty without a site.
  Q_PROPERTY(QString rememberLabel READ rememberLabel NOTIFY changed)
  Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY changed)
  Q_PROPERTY(bool choosing READ choosing NOTIFY changed)
  Q_PROPERTY(bool configuring READ configuring NOTIFY changed)
  Q_PROPERTY(bool resolving READ resolving NOTIFY changed)
  Q_PROPERTY(QString resolveError READ resolveError NOTIFY changed)
  Q_PROPERTY(bool resolved READ resolved NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  // [{key, text, control, entries, on, checked, index, label}] of the options that show.
  Q_PROPERTY(QVariantList options READ options NOTIFY changed)
  // The label of the remember-picks checkbox; empty when it does not show.
  Q_PROPERTY(QString rememberPicksLabel READ rememberPicksLabel NOTIFY changed)
  Q_PROPERTY(bool rememberPicks READ rememberPicks WRITE setRememberPicks NOTIFY changed)
  Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY changed)
  Q_PROPERTY(bool browser READ browser NOTIFY changed)
  Q_PROPERTY(bool routeShown READ routeShown NOTIFY changed)

 public:
  AddBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent = nullptr);
  static AddBridge* create(QQmlEngine* qml, QJSEngine* js);

  bool adding() const;
  QString draft() const;
  bool batch() const;
  QString layer() const;
  QString hintText() const;
  QVariantList chips() const;
  QVariantList candidates() const;
  int selected() const;
  bool methodsShown() const;
  QString rememberLabel() const;
  bool remember() const;
  void setRemember(bool on);
  bool choosing() const;
  bool configuring() const;
  bool resolving() const;
  QString resolveError() const;
  bool resolved() const;
  QString title() const;
  QString subtitle() const;
  QVariantList options() const;
  QString rememberPicksLabel() const;
  bool rememberPicks() const;
  void setRememberPicks(bool on);
  bool submitEnabled() const;
  bool browser() const;
  bool routeShown() const;

  // The text of the field or area changed.
  Q_INVOKABLE void setDraft(const QString& text);
  // Text pasted into the field: true when the paste rule took it (the field then pastes
  // nothing itself).
  Q_INVOKABLE bool paste(const QString& text);
  // The same with the clipboard's text (none longer than kMaxPaste is read).
  Q_INVOKABLE bool pasteClipboard();
  // The main action; its toast goes to the window's queue.
  Q_INVOKABLE void submit();
  // A click on the method row.
  Q_INVOKABLE void pickMethod(int index);
  Q_INVOKABLE void moveSelection(int step);
  // Option rows: a chip of a multi option, a toggle, a single choice by index or by entry.
  Q_INVOKABLE void toggleChip(const QString& key, int index);
  Q_INVOKABLE void flip(const QString& key, bool on);
  Q_INVOKABLE void chooseIndex(const QString& key, int index);
  Q_INVOKABLE void chooseEntry(const QString& key, const QString& text);
  // Closes the panel and opens the trimmed draft in the built-in browser.
  Q_INVOKABLE void openBrowser();
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }
  // After a change made here: the views follow.
  void touched();

  QPointer<bridge::ModelBridge> vm_;
  QPointer<components::ToastQueue> toasts_;
};

// The per-host record as a QML object. The add window runs a frame as begin() (whether the
// layers area is hidden), the layout, then end(h) (whether to ask for one more frame).
class AddStateObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AddState)
  Q_PROPERTY(bool holding READ holding NOTIFY holdingChanged)
  Q_PROPERTY(double batchScroll READ batchScroll WRITE setBatchScroll NOTIFY batchScrollChanged)

 public:
  explicit AddStateObject(QObject* parent = nullptr) : QObject(parent) {}

  bool holding() const { return st_.holding; }
  double batchScroll() const { return st_.batch; }
  void setBatchScroll(double y);
  const AddState& state() const { return st_; }

  Q_INVOKABLE bool begin(const QString& layer, bool follows_height, double window_height);
  Q_INVOKABLE bool end(double h);

 signals:
  void holdingChanged();
  void batchScrollChanged();

 private:
  AddState st_;
};

// One tick a frame, on the GUI thread, while asked for: request() before a frame makes tick()
// come in that frame's polish step. Ask again from a tick for the next frame.
class FrameTick : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit FrameTick(QQuickItem* parent = nullptr) : QQuickItem(parent) {}
  // Asks for a tick in the next frame; from a tick, once that frame is over.
  Q_INVOKABLE void request();

 signals:
  void tick();

 protected:
  void updatePolish() override;

 private:
  bool ticking_ = false;
  bool again_ = false;
};

}  // namespace wendloft::panels
