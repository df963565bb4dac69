// The view model as Qt Quick reads it: the singleton ViewModel of the module Wendloft.Bridge.
//
// The bridge holds no state of its own: its properties read the Model, its task lists are
// keyed list models over the model's Shown and Found lists (rows keyed by task ID and
// updated in place), and revision grows after every refresh and every posted step, so that
// bindings that read the model through functions know when to ask again.
//
// The desktop start-up:
//   auto m = bridge::Start(node);          // NoDesktop, one refresh
//   bridge::ModelBridge vm(*m);            // the model's Post now queues onto the GUI thread
//   vm.Attach(engine);                     // before the windows' QML is loaded
//   ... build the windows, set m->Desktop and m->Browser ...
//   vm.Watch();                            // last: follow the node's changes
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "client/client.h"
#include "gui/listmodel/keyed_list_model.h"
#include "gui/viewmodel/viewmodel.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::bridge {

// A view model over the node as the desktop start-up makes it: NoDesktop, refreshed once.
std::unique_ptr<viewmodel::Model> Start(std::shared_ptr<client::Client> node);

// The role names of a task row, after "key" (the task ID). "task" holds the fields the shared
// widgets read (components::TaskMap); "meta" the row's one-line status; "batch" the batch ID.
QList<QByteArray> TaskRoles();

class ModelBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ViewModel)
  QML_SINGLETON
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(int page READ page WRITE setPage NOTIFY revisionChanged)
  Q_PROPERTY(int filter READ filter WRITE setFilter NOTIFY revisionChanged)
  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY revisionChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY revisionChanged)
  Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY revisionChanged)
  Q_PROPERTY(bool meteredHold READ meteredHold NOTIFY revisionChanged)
  Q_PROPERTY(bool adding READ adding NOTIFY revisionChanged)
  Q_PROPERTY(QVariantMap overview READ overview NOTIFY revisionChanged)
  Q_PROPERTY(QObject* found READ foundList CONSTANT)

 public:
  // Sets the model's Post to queue onto this object's thread; the model outlives the bridge.
  explicit ModelBridge(viewmodel::Model& model, QObject* parent = nullptr);
  // Ends the watch and takes the model's Post back.
  ~ModelBridge() override;
  ModelBridge(const ModelBridge&) = delete;
  ModelBridge& operator=(const ModelBridge&) = delete;

  // The instance attached to the engine.
  static ModelBridge* create(QQmlEngine* qml, QJSEngine* js);
  // Makes this the engine's ViewModel.
  void Attach(QQmlEngine& engine);

  viewmodel::Model& model() { return model_; }
  // Runs fn on this object's thread, later, then brings the views up to date. Any thread.
  void Post(std::function<void()> fn);
  // Follows the node's changes with Qt timers on this object's thread; once.
  void Watch();
  // The same on another ticker (tests).
  void Watch(viewmodel::Ticker ticker);

  int revision() const { return revision_; }
  int page() const { return model_.Page; }
  void setPage(int page);
  int filter() const { return model_.Filter; }
  void setFilter(int filter);
  QString kind() const { return QString::fromStdString(model_.Kind); }
  void setKind(const QString& kind);
  QString query() const { return QString::fromStdString(model_.Query); }
  void setQuery(const QString& query);
  QString detail() const { return QString::fromStdString(model_.Detail); }
  void setDetail(const QString& id);
  bool meteredHold() const { return model_.MeteredHold; }
  // The add dialog is open.
  bool adding() const { return model_.Adding; }
  QVariantMap overview() const;
  // The rows of Found, kept up to date.
  listmodel::KeyedListModel* found() { return found_; }
  QObject* foundList() { return found_; }

  // The rows of Shown for the filter and kind, kept up to date from now on (taskList in QML).
  listmodel::KeyedListModel* tasks(int filter, const QString& kind);
  Q_INVOKABLE QObject* taskList(int filter, const QString& kind) { return tasks(filter, kind); }
  // The task's fields as the shared widgets read them; empty when the cache has none.
  Q_INVOKABLE QVariantMap task(const QString& id) const;
  // The view model's clock in whole Unix milliseconds: the frame time of live pictures.
  Q_INVOKABLE double now() const;
  // A batch with its totals; empty when none.
  Q_INVOKABLE QVariantMap batch(const QString& id) const;
  Q_INVOKABLE void toggleDetail(const QString& id);
  Q_INVOKABLE void refresh();
  // The add dialog on an empty draft, or on the text.
  Q_INVOKABLE void openAdd();
  Q_INVOKABLE void openAddWith(const QString& text);
  Q_INVOKABLE void resumeAll();
  Q_INVOKABLE void pauseAll();
  // The node's speed limit in bytes per second; 0 for none.
  Q_INVOKABLE void setSpeedLimit(double limit);
  // The install sheet of a package file; target names the plugin it updates, or is empty.
  Q_INVOKABLE void openInstall(const QString& path, const QString& target);
  // Brings the lists and revision up to date after the model changed on this thread.
  Q_INVOKABLE void changed();

 signals:
  void revisionChanged();

 private:
  QList<listmodel::KeyedRow> rows(const viewmodel::TaskList& tasks) const;

  viewmodel::Model& model_;
  int revision_ = 0;
  std::map<std::pair<int, QString>, listmodel::KeyedListModel*> lists_;
  listmodel::KeyedListModel* found_;
  client::Cancel stop_;
  // What the model's job threads and timers post through: this bridge until it goes. They
  // may hold a copy of the model's Post beyond the bridge's life.
  struct Target {
    std::mutex mu;
    ModelBridge* bridge = nullptr;
  };
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
};

}  // namespace wendloft::bridge
