// The settings page as Qt Quick reads it: SettingsBridge holds one page and is handed to
// the window's root as its property page; revision goes up after every operation and every
// follow-up, so that bindings reading the page through functions ask again. Numbers is the
// rule of the number fields.
//
//   SettingsWindow { page: bridge }      // bridge: new SettingsBridge(std::move(page), view)
//   Text { text: root.page.revision >= 0 ? root.page.error : "" }
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <mutex>

#include "gui/settings/page.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::settings {

class SettingsBridge : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the desktop program")
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(QString pane READ pane WRITE setPane NOTIFY revisionChanged)
  Q_PROPERTY(QString titleKey READ titleKey NOTIFY revisionChanged)
  Q_PROPERTY(QString error READ error NOTIFY revisionChanged)
  Q_PROPERTY(bool known READ known NOTIFY revisionChanged)
  // [{title: key, panes: [{id, title: key}]}]: three titled sections, then the foot list.
  Q_PROPERTY(QVariantList sections READ sections NOTIFY revisionChanged)
  Q_PROPERTY(bool canCopy READ canCopy CONSTANT)

 public:
  // Takes the page; its Later becomes the bridge's (steps queued onto this thread, dropped
  // once the bridge is gone), and a chosen folder comes back through it. Loads the page and
  // enters its first pane.
  explicit SettingsBridge(Page page, QObject* parent = nullptr);
  ~SettingsBridge() override;

  Page& page() { return page_; }
  int revision() const { return revision_; }
  QString pane() const;
  void setPane(const QString& id);
  // The key of the current pane's title.
  QString titleKey() const;
  QString error() const;
  bool known() const;
  QVariantList sections() const;
  bool canCopy() const { return static_cast<bool>(page_.CopyText); }

  // Hands the text to the page's CopyText; false without one.
  Q_INVOKABLE bool copy(const QString& text);
  // After the page changed outside an operation of the bridge.
  Q_INVOKABLE void changed();

 signals:
  void revisionChanged();

 private:
  // What a queued step needs of the bridge, shared with the threads that queue.
  struct gate {
    std::mutex mu;
    SettingsBridge* to = nullptr;  // none once the bridge is going
  };

  Page page_;
  std::shared_ptr<gate> gate_ = std::make_shared<gate>();
  int revision_ = 0;
};

// The number fields' rule, for QML.
class NumberRules : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Numbers)
  QML_SINGLETON

 public:
  explicit NumberRules(QObject* parent = nullptr) : QObject(parent) {}
  // The value kept: rounded to the step's decimals, halves away from zero, within the range.
  Q_INVOKABLE double fit(double value, double minimum, double maximum, double step) const;
  Q_INVOKABLE int decimals(double step) const;
  // The value as the field shows it: the step's decimals, a point, no grouping.
  Q_INVOKABLE QString text(double value, double step) const;
};

}  // namespace wendloft::settings
