// A list model that follows a list of keyed rows in place.
//
// Update compares the new rows with the old by key and sends removes, inserts,
// moves and per-role changes, never a reset, so that views keep each row's
// delegate (hover, focus, running animations) for as long as its key stays.
//
//   KeyedListModel tasks({"name", "status"});
//   tasks.Update({{"t1", {"a.iso", "downloading"}}, {"t2", {"b.zip", "paused"}}});
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

namespace wendloft::listmodel {

// One row: its key and a value for each role, in the order of the model's role names.
struct KeyedRow {
  QString key;
  QVariantList values;
};

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // The role "key" comes first, then the given names (Qt::UserRole + 1 onwards).
  explicit KeyedListModel(QList<QByteArray> roles, QObject* parent = nullptr);

  // Makes the rows those given, in their order. A later row with a key seen before is
  // dropped; a row with fewer values than roles reads the missing ones as null.
  void Update(QList<KeyedRow> rows);

  int count() const { return static_cast<int>(rows_.size()); }
  // The row of a key, or -1.
  Q_INVOKABLE int indexOf(const QString& key) const;
  // The row's values by role name; empty outside the list.
  Q_INVOKABLE QVariantMap get(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  QList<QByteArray> roles_;
  QList<KeyedRow> rows_;
};

}  // namespace wendloft::listmodel
