/*
 * Brings the rows that views see to a new list step by step. Update first removes the rows whose
 * keys are gone, then walks the new order and inserts, moves or changes one row at a time.
 * Inserts, removes and moves of rows_ sit between their begin and end calls, so views can follow
 * each step. The readers work on the same rows_, with the key at the first role and the values at
 * the roles after it.
 */
#include "gui/listmodel/keyed_list_model.h"

#include <QSet>

#include <utility>

namespace wendloft::listmodel {
namespace {

constexpr int kKeyRole = Qt::UserRole;

}  // namespace

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const KeyedRow& row = rows_[index.row()];
  if (role == kKeyRole) return row.key;
  // Undoes the numbering of roleNames: Qt::UserRole + 1 gives 0, while built-in roles such as
  // Qt::DisplayRole fall below 0 and read as null.
  qsizetype i = role - kKeyRole - 1;
  if (i < 0 || i >= roles_.size() || i >= row.values.size()) return {};
  return row.values[i];
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  QHash<int, QByteArray> names{{kKeyRole, "key"}};
  for (qsizetype i = 0; i < roles_.size(); ++i) names.insert(kKeyRole + 1 + static_cast<int>(i), roles_[i]);
  return names;
}

int KeyedListModel::indexOf(const QString& key) const {
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (rows_[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

QVariantMap KeyedListModel::get(int row) const {
  QVariantMap out;
  if (row < 0 || row >= count()) return out;
  out.insert("key", rows_[row].key);
  for (qsizetype i = 0; i < roles_.size(); ++i) {
    out.insert(QString::fromUtf8(roles_[i]), i < rows_[row].values.size() ? rows_[row].values[i] : QVariant());
  }
  return out;
}

void KeyedListModel::Update(QList<KeyedRow> rows) {
  // The new rows, first of each key only.
  QList<KeyedRow> next;
  QSet<QString> wanted;
  for (KeyedRow& row : rows) {
    if (wanted.contains(row.key)) continue;
    wanted.insert(row.key);
    // Pads short rows with nulls and cuts long ones, so the comparison by role further down can
    // index both sides up to roles_.size().
    row.values.resize(roles_.size());
    next.push_back(std::move(row));
  }
  const int before = count();

  // Removes, from the end so that earlier rows keep their places.
  for (int i = count() - 1; i >= 0;) {
    if (wanted.contains(rows_[i].key)) {
      --i;
      continue;
    }
    // A run of unwanted rows leaves in one step: of a, b, c, d with only a wanted, i goes from 3
    // to 1 and rows 1 to 3 go together.
    int last = i;
    while (i > 0 && !wanted.contains(rows_[i - 1].key)) --i;
    beginRemoveRows({}, i, last);
    rows_.remove(i, last - i + 1);
    endRemoveRows();
    --i;
  }

  // Then each place in the new order: the same key stays, a later one moves up, a new one goes in.
  for (int i = 0; i < static_cast<int>(next.size()); ++i) {
    KeyedRow& want = next[i];
    int at = -1;
    // Rows before i already match the new order, so the search starts at i and a row found
    // elsewhere can only move up.
    for (int j = i; j < count(); ++j) {
      if (rows_[j].key == want.key) {
        at = j;
        break;
      }
    }
    if (at < 0) {
      beginInsertRows({}, i, i);
      rows_.insert(i, std::move(want));
      endInsertRows();
      continue;
    }
    if (at != i) {
      beginMoveRows({}, at, at, {}, i);
      rows_.move(at, i);
      endMoveRows();
    }
    QList<int> changed;
    for (qsizetype r = 0; r < roles_.size(); ++r) {
      if (rows_[i].values[r] != want.values[r]) changed.push_back(kKeyRole + 1 + static_cast<int>(r));
    }
    if (!changed.isEmpty()) {
      rows_[i].values = std::move(want.values);
      QModelIndex ix = index(i);
      emit dataChanged(ix, ix, changed);
    }
  }
  // Compares the totals only: swapping one key for another inserts and removes a row but sends no
  // countChanged.
  if (count() != before) emit countChanged();
}

}  // namespace wendloft::listmodel
