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
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/listmodel/keyed_list_model.h"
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
  // Grows with every change the views follow; bindings over invokables read it.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

  // The route card: {title, reason, change, open, chips: [{key, label, value, on}]}.
  Q_PROPERTY(QVariantMap route READ route NOTIFY changed)

  // The advanced options: the folder row {folder, own}, the thread and proxy choices, the
  // header editor.
  Q_PROPERTY(QVariantMap saveDir READ saveDir NOTIFY changed)
  Q_PROPERTY(int threadsChoice READ threadsChoice NOTIFY changed)
  Q_PROPERTY(int threads READ threads NOTIFY changed)
  Q_PROPERTY(int minThreads READ minThreads CONSTANT)
  Q_PROPERTY(int maxThreads READ maxThreads CONSTANT)
  Q_PROPERTY(QStringList threadChoices READ threadChoices NOTIFY changed)
  Q_PROPERTY(QStringList proxyChoices READ proxyChoices NOTIFY changed)
  Q_PROPERTY(int proxy READ proxy NOTIFY changed)
  Q_PROPERTY(bool proxyCustom READ proxyCustom NOTIFY changed)
  Q_PROPERTY(QString proxyURL READ proxyURL NOTIFY changed)
  Q_PROPERTY(QString proxyPlaceholder READ proxyPlaceholder CONSTANT)
  Q_PROPERTY(bool headerAsText READ headerAsText NOTIFY changed)
  Q_PROPERTY(QString header READ header NOTIFY changed)
  // The rows (roles name, value, empty, bad), with one blank row at the end.
  Q_PROPERTY(QObject* headerRows READ headerRows CONSTANT)
  Q_PROPERTY(QStringList headerNames READ headerNames CONSTANT)

  // The batch layer: the flattened list (roles kind "group" or "link", group, link, and for
  // a header name, count, options, methods, closed; for a link url, on, exists), its height,
  // the texts and the batch options.
  Q_PROPERTY(QObject* batchRows READ batchRows CONSTANT)
  Q_PROPERTY(int batchListHeight READ batchListHeight NOTIFY changed)
  Q_PROPERTY(QString batchSummary READ batchSummary NOTIFY changed)
  Q_PROPERTY(QString batchInvalid READ batchInvalid NOTIFY changed)
  Q_PROPERTY(QString batchTooMany READ batchTooMany NOTIFY changed)
  Q_PROPERTY(QString batchSaveLine READ batchSaveLine NOTIFY changed)
  Q_PROPERTY(QString batchAddLabel READ batchAddLabel NOTIFY changed)
  Q_PROPERTY(int batchCount READ batchCount NOTIFY changed)
  Q_PROPERTY(bool batchFolder READ batchFolder WRITE setBatchFolder NOTIFY changed)
  Q_PROPERTY(bool batchPaused READ batchPaused WRITE setBatchPaused NOTIFY changed)
  Q_PROPERTY(bool batchScheduled READ batchScheduled WRITE setBatchScheduled NOTIFY changed)
  // {hour, minute, twelveHour, periodFirst} of the scheduled start.
  Q_PROPERTY(QVariantMap batchAt READ batchAt NOTIFY changed)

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
  int revision() const;
  QVariantMap route() const;
  QVariantMap saveDir() const;
  int threadsChoice() const;
  int threads() const;
  int minThreads() const;
  int maxThreads() const;
  QStringList threadChoices() const;
  QStringList proxyChoices() const;
  int proxy() const;
  bool proxyCustom() const;
  QString proxyURL() const;
  QString proxyPlaceholder() const;
  bool headerAsText() const;
  QString header() const;
  QObject* headerRows() const { return headers_; }
  QStringList headerNames() const;
  QObject* batchRows() const { return rows_; }
  int batchListHeight() const;
  QString batchSummary() const;
  QString batchInvalid() const;
  QString batchTooMany() const;
  QString batchSaveLine() const;
  QString batchAddLabel() const;
  int batchCount() const;
  bool batchFolder() const;
  void setBatchFolder(bool on);
  bool batchPaused() const;
  void setBatchPaused(bool on);
  bool batchScheduled() const;
  void setBatchScheduled(bool on);
  QVariantMap batchAt() const;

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

  // The route card: unfolds or folds the chips; a chip's value chosen.
  Q_INVOKABLE void flipRoute();
  Q_INVOKABLE void chooseEngine(const QString& value);

  // The advanced options. The folder dialog opens at the folder shown and answers with the
  // task's folder.
  Q_INVOKABLE void chooseFolder();
  Q_INVOKABLE void resetSaveDir();
  Q_INVOKABLE void chooseThreads(int index);
  Q_INVOKABLE void setThreads(double value);
  Q_INVOKABLE void chooseProxy(int index);
  Q_INVOKABLE void setProxyURL(const QString& text);
  Q_INVOKABLE void setHeader(const QString& text);
  Q_INVOKABLE void setHeaderAsText(bool on);
  // Row edits; focused is the row whose name field has the focus (-1: none).
  Q_INVOKABLE void setHeaderName(int row, const QString& text);
  Q_INVOKABLE void setHeaderValue(int row, const QString& text);
  Q_INVOKABLE void removeHeaderRow(int row, int focused);
  // A name field lost the focus: a whole header pasted into it is split.
  Q_INVOKABLE void headerLeft(int focused);
  // {text, bad, mode} of the line under the editor.
  Q_INVOKABLE QVariantMap headerFooter(int focused) const;
  Q_INVOKABLE int badHeaderRow(int focused) const;

  // The batch layer.
  Q_INVOKABLE void setLink(int group, int link, bool on);
  Q_INVOKABLE void toggleGroup(int group);
  // [{type, key, index, label, checked, items}] of a group's options and method menus.
  Q_INVOKABLE QVariantList groupOptions(int group) const;
  Q_INVOKABLE QVariantList groupMethods(int group) const;
  Q_INVOKABLE void pickGroupOption(int group, const QString& key, int index);
  Q_INVOKABLE void chooseMethod(int group, int index);
  Q_INVOKABLE void setBatchTime(int hour, int minute);
  // The hour of a 24-hour reading on the 12-hour clock {hour, pm}, and back.
  Q_INVOKABLE QVariantMap hour12(int hour24) const;
  Q_INVOKABLE int hour24(int hour12, bool pm) const;

 signals:
  void changed();

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }
  // After a change made here: the views follow.
  void touched();
  // The header rows and the batch list follow the model.
  void updateRows();
  // The group of the draft at the index; null when none.
  viewmodel::LinkGroup* group(int index) const;

  QPointer<bridge::ModelBridge> vm_;
  QPointer<components::ToastQueue> toasts_;
  listmodel::KeyedListModel* rows_;
  listmodel::KeyedListModel* headers_;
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
