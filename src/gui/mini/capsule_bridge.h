// The capsule as Qt Quick reads it: the singleton CapsuleLogic of the module Wendloft.Mini,
// over the engine's ViewModel and a CapsuleState. On its own (the screens) it holds a state
// of its own and follows every change of the view model; once a host attaches its state, it
// reads the tasks again only when the host asks it to redraw.
//
//   mini::CapsuleBridge* b = mini::CapsuleBridge::of(engine);
//   b->attach(&state);     // the host's state, before the card loads
//   b->redraw();           // after the host changed the state or the tasks changed
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "gui/bridge/model_bridge.h"
#include "gui/listmodel/keyed_list_model.h"
#include "gui/mini/capsule.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::mini {

class CapsuleBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(CapsuleLogic)
  QML_SINGLETON
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(bool all READ all NOTIFY changed)
  Q_PROPERTY(bool still READ still NOTIFY changed)
  // The open card's rows, the "more" row and how many it stands for.
  Q_PROPERTY(int rows READ rows NOTIFY changed)
  Q_PROPERTY(bool more READ more NOTIFY changed)
  Q_PROPERTY(int moreCount READ moreCount NOTIFY changed)
  Q_PROPERTY(int openHeight READ openHeight NOTIFY changed)
  // The header's line and the combined speed samples.
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(QVariantList history READ history NOTIFY changed)
  // The capsule tasks' speeds added up.
  Q_PROPERTY(double speed READ speed NOTIFY changed)
  // Something runs: "all" pauses; else it resumes.
  Q_PROPERTY(bool running READ running NOTIFY changed)
  // The window's backdrop effect is on (never on this platform).
  Q_PROPERTY(bool translucent READ translucent CONSTANT)
  // The listed rows, keyed by task ID: "name", "kind", "percent", "how", "pausable", "task"
  // (the fields the shared progress bar reads).
  Q_PROPERTY(QObject* tasks READ taskList CONSTANT)
  // The pill's progress edges, one per capsule task keyed by its ID: "kind", "edge".
  Q_PROPERTY(QObject* edges READ edgeList CONSTANT)

 public:
  CapsuleBridge(QQmlEngine* engine, QObject* parent);
  // The engine's bridge, made on first use and owned by the engine.
  static CapsuleBridge* of(QQmlEngine& engine);
  static CapsuleBridge* create(QQmlEngine* qml, QJSEngine* js);

  // Reads the host's state from now on; the host redraws.
  void attach(CapsuleState* state);
  CapsuleState& state() { return *st_; }
  // Reads the tasks and the state again.
  Q_INVOKABLE void redraw();

  int count() const { return static_cast<int>(tasks_.size()); }
  bool open() const { return st_->Open; }
  bool all() const { return st_->All; }
  bool still() const { return st_->Still; }
  int rows() const { return st_->rows(count()); }
  bool more() const { return st_->more(count()); }
  int moreCount() const { return more() ? count() - rows() : 0; }
  int openHeight() const { return st_->openHeight(count()); }
  QString summary() const;
  QVariantList history() const;
  double speed() const;
  bool running() const;
  bool translucent() const { return false; }
  listmodel::KeyedListModel* tasks() { return rows_; }
  QObject* taskList() { return rows_; }
  QObject* edgeList() { return edges_; }

  // The pill's lines: the task at an index as {id, name, kind, progress, edge}; empty outside.
  Q_INVOKABLE QVariantMap task(int index) const;
  // The pill of n tasks at a wall time in Unix milliseconds: {current, previous, p, nextMs,
  // sliding}.
  Q_INVOKABLE QVariantMap turn(double ms, int n, bool still) const;
  // "3/9".
  Q_INVOKABLE QString position(int current) const;
  Q_INVOKABLE double dotBlend(double width) const;
  // A speed's number and unit apart, with its accessible label: {number, unit, label}.
  Q_INVOKABLE QVariantMap speedParts(double bytesPerSecond) const;

  // The card's shape in a window of height h, at card height e and open progress c.
  Q_INVOKABLE void reportShape(double h, double e, double c);
  // "close": the state's Dismiss.
  Q_INVOKABLE void dismiss();
  // "more": the state's More, or else every row.
  Q_INVOKABLE void showMore();
  // A row's pause button.
  Q_INVOKABLE void pause(const QString& id);
  // "all".
  Q_INVOKABLE void pauseOrResumeAll();
  // A drag region was pressed, the pointer moved while pressed, the press ended (positions on
  // the screen): the window moves with the pointer in between.
  Q_INVOKABLE void dragStart(const QPointF& at) { emit dragStarted(at); }
  Q_INVOKABLE void dragMove(const QPointF& at) { emit dragMoved(at); }
  Q_INVOKABLE void dragEnd() { emit dragEnded(); }

 signals:
  void changed();
  void dragStarted(QPointF at);
  void dragMoved(QPointF at);
  void dragEnded();

 private:
  bridge::ModelBridge* vm() const;
  // After an action on the model: the views follow.
  void touched();

  QQmlEngine* engine_;
  CapsuleState own_;
  CapsuleState* st_ = &own_;
  bool hosted_ = false;
  std::vector<model::Task> tasks_;
  listmodel::KeyedListModel* rows_;
  listmodel::KeyedListModel* edges_;
};

}  // namespace wendloft::mini
