// The settings editors as Qt Quick reads them: each is made in QML beside its group, is given
// the window's page, and follows it. Their rows are keyed list models updated in place, so a
// row's fields keep their focus while the page is written; every edit that writes bumps the
// page's revision.
//
//   PostStepsEditor { id: editor; page: root.page }
//   Repeater { model: editor.rows; delegate: ... editor.flip(id) }
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "gui/settings/bridge.h"

namespace wendloft::listmodel {
class KeyedListModel;
}

namespace wendloft::settings {

// What the three editors share: the page they follow and their rows.
class EditorBase : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(wendloft::settings::SettingsBridge* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(QObject* rows READ rows CONSTANT)

 public:
  SettingsBridge* page() const { return page_; }
  void setPage(SettingsBridge* page);
  QObject* rows() const;

 signals:
  void pageChanged();
  void changed();

 protected:
  EditorBase(QList<QByteArray> roles, QObject* parent);
  // The page's record, or none before a page is given.
  Page* record() const { return page_ ? &page_->page() : nullptr; }
  // Reads the rows again from the page.
  virtual void refresh() {}
  // After an edit that wrote: every view of the page reads it again.
  void wrote();
  listmodel::KeyedListModel* rows_;

 private:
  QPointer<SettingsBridge> page_;
  QMetaObject::Connection follow_;
};

// The after-download steps. Rows (keyed as the steps' rows): step (its ID), titleKey (empty
// for a step not installed), hintKey, on, up, down, deleteRow.
// The base is named in full, so that the QML tools find its properties.
class PostStepsEditor : public wendloft::settings::EditorBase {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool deleteArchive READ deleteArchive NOTIFY changed)

 public:
  explicit PostStepsEditor(QObject* parent = nullptr);
  bool deleteArchive() const;

  Q_INVOKABLE void flip(const QString& id);
  Q_INVOKABLE void move(const QString& id, int by);
  Q_INVOKABLE void setDeleteArchive(bool on);

 protected:
  void refresh() override;
};

// The scheduled speed limits. Rows (keyed "period0", "period1", …): chips (seven states in
// week order: 0 on, 1 dimmed, 2 off), on, fromHour, fromMinute, toHour, toMinute, nextDay,
// limit (MB/s), unitKey.
class ScheduleEditor : public wendloft::settings::EditorBase {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  // The weekdays in the chips' order.
  Q_PROPERTY(QVariantList week READ week CONSTANT)
  Q_PROPERTY(bool twelveHour READ twelveHour NOTIFY changed)
  Q_PROPERTY(bool periodFirst READ periodFirst NOTIFY changed)

 public:
  explicit ScheduleEditor(QObject* parent = nullptr);
  bool empty() const;
  QVariantList week() const;
  bool twelveHour() const;
  bool periodFirst() const;

  Q_INVOKABLE void add();
  Q_INVOKABLE void remove(int at);
  Q_INVOKABLE void toggleDay(int at, int day);
  Q_INVOKABLE void setOn(int at, bool on);
  // end false: the start; true: the end.
  Q_INVOKABLE void setTime(int at, bool end, int hour, int minute);
  Q_INVOKABLE void setLimit(int at, double mb);

  // The time field's rules: {hour (1 to 12), pm}, back to 0 to 23, one digit typed
  // ({value, waiting}), a step that wraps.
  Q_INVOKABLE QVariantMap hour12(int hour24) const;
  Q_INVOKABLE int hour24(int hour12, bool pm) const;
  Q_INVOKABLE QVariantMap typeDigit(int value, bool waiting, int digit, int lo, int hi) const;
  Q_INVOKABLE int wrap(int value, int step, int lo, int hi) const;

 protected:
  void refresh() override;
};

// The proxies by domain. Rows (keyed "rule0", "rule1", …): domain, url, mode (0 Direct,
// 1 System, 2 Custom).
class ProxyRulesEditor : public wendloft::settings::EditorBase {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool empty READ empty NOTIFY changed)

 public:
  explicit ProxyRulesEditor(QObject* parent = nullptr);
  bool empty() const;

  Q_INVOKABLE void add();
  Q_INVOKABLE void remove(int at);
  Q_INVOKABLE void setMode(int at, int mode);
  Q_INVOKABLE void typeDomain(int at, const QString& text);
  Q_INVOKABLE void typeURL(int at, const QString& text);
  // The field's focus changed, or Return was pressed in it.
  Q_INVOKABLE void domainFocus(int at, bool focused, bool submitted);
  Q_INVOKABLE void urlFocus(int at, bool focused, bool submitted);
  // Whether the rule's domain field takes the focus now (once, after an add).
  Q_INVOKABLE bool takeFocus(int at);

 protected:
  void refresh() override;
};

}  // namespace wendloft::settings
