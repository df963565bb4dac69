// The resource panel as Qt Quick reads it: ResourcePanelLogic over a window's bridge. Every
// redraw of the window rebuilds the rows (keyed by their index), the counts and the empty
// state from the window's snapshot, filter and ticks.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "gui/browserwin/bridge.h"
#include "gui/browserwin/send.h"

namespace wendloft::listmodel {
class KeyedListModel;
}

namespace wendloft::browserwin {

class PanelBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ResourcePanelLogic)
  Q_PROPERTY(wendloft::browserwin::WindowBridge* window READ window WRITE setWindow NOTIFY windowChanged)
  // [{key, title, kind, count, url, name, note, weak, checked}]: a group's title row (title
  // true, count its size) or a resource row.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  Q_PROPERTY(int found READ found NOTIFY changed)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
  Q_PROPERTY(bool hint READ hint NOTIFY changed)
  Q_PROPERTY(bool listed READ listed NOTIFY changed)
  Q_PROPERTY(int chosen READ chosen NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
  Q_PROPERTY(QString emptyBody READ emptyBody NOTIFY changed)

 public:
  explicit PanelBridge(QObject* parent = nullptr);

  WindowBridge* window() const { return b_; }
  void setWindow(WindowBridge* b);
  QObject* rows() const;
  int found() const { return found_; }
  QString filter() const;
  void setFilter(const QString& text);
  bool hint() const { return hint_; }
  bool listed() const { return !groups_.empty(); }
  int chosen() const { return chosen_; }
  QString emptyTitle() const { return emptyTitle_; }
  QString emptyBody() const { return emptyBody_; }

  Q_INVOKABLE void tick(const QString& url, bool on);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void selectNone();
  Q_INVOKABLE void downloadSelected();
  Q_INVOKABLE void download(const QString& url);
  Q_INVOKABLE void copy(const QString& url);
  Q_INVOKABLE void sendPage();

 signals:
  void windowChanged();
  void changed();

 private:
  void refresh();
  void done();

  QPointer<WindowBridge> b_;
  listmodel::KeyedListModel* rows_;
  std::vector<Group> groups_;
  int found_ = 0;
  int chosen_ = 0;
  bool hint_ = false;
  QString emptyTitle_, emptyBody_;
};

}  // namespace wendloft::browserwin
