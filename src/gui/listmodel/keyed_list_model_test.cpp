/*
 * Checks that Update reaches the new rows through small changes that views can follow. The first
 * test runs pairs of key lists through a model watched for resets and layout changes, the second
 * looks at the roles named in dataChanged, and the third loads a real Repeater to see that a moved
 * row keeps its item. The first two also attach Qt's model tester, which aborts the run when the
 * model's signals and contents disagree.
 */
#include "gui/listmodel/keyed_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <memory>
#include <vector>

#include "gui/testing/items.h"

namespace wendloft::listmodel {
namespace {

// Makes the name from key and suffix and the size from the key's length, so a second update with
// another suffix changes every kept row's name but not its size.
QList<KeyedRow> Rows(const QStringList& keys, const QString& suffix = {}) {
  QList<KeyedRow> rows;
  for (const QString& k : keys) rows.push_back({k, {k + suffix, k.size()}});
  return rows;
}

QStringList Keys(const KeyedListModel& m) {
  QStringList keys;
  for (int i = 0; i < m.rowCount(); ++i) keys << m.get(i).value("key").toString();
  return keys;
}

// Records every kind of signal that would throw away the views' delegates.
struct ResetWatch {
  // The lambdas hold this object's address, so it must not be copied or moved, and must live as
  // long as the model can still send these signals.
  explicit ResetWatch(KeyedListModel& m) {
    QObject::connect(&m, &QAbstractItemModel::modelAboutToBeReset, [this] { reset = true; });
    QObject::connect(&m, &QAbstractItemModel::layoutAboutToBeChanged, [this] { reset = true; });
  }
  bool reset = false;
};

TEST(KeyedListModel, UpdatesInPlaceWithoutReset) {
  struct Case {
    QStringList before;
    QStringList after;
  };
  // The last two cases move the same distance in opposite directions. Moving d to the front takes
  // one move; moving a to the end takes three, as b, c and d each move up past it.
  const std::vector<Case> cases = {
      {{}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {}},
      {{"a", "b", "c"}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"c", "b", "a"}},
      {{"a", "b", "c", "d"}, {"b", "d"}},
      {{"a", "b", "c"}, {"x", "a", "y", "c", "z"}},
      {{"a", "b", "c", "d", "e"}, {"e", "x", "c", "a"}},
      {{"a", "b"}, {"b", "b", "a", "a"}},  // later duplicates are dropped
      {{"a", "b", "c", "d"}, {"d", "a", "b", "c"}},
      {{"a", "b", "c", "d"}, {"b", "c", "d", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.join(",").toStdString() + " -> " + c.after.join(",").toStdString());
    KeyedListModel m({"name", "size"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.Update(Rows(c.before));
    // Made after the first update, so that only the change from before to after is watched.
    ResetWatch watch(m);
    m.Update(Rows(c.after, "-new"));
    EXPECT_FALSE(watch.reset);
    // The expected order keeps the first of each key: b, b, a, a becomes b, a.
    QStringList want;
    for (const QString& k : c.after) {
      if (!want.contains(k)) want << k;
    }
    EXPECT_EQ(Keys(m), want);
    for (int i = 0; i < m.rowCount(); ++i) {
      EXPECT_EQ(m.get(i).value("name").toString(), want[i] + "-new");
    }
    EXPECT_EQ(m.count(), want.size());
  }
}

TEST(KeyedListModel, ChangesOnlyTheRolesThatDiffer) {
  KeyedListModel m({"name", "size"});
  QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
  m.Update({{"a", {"one", 1}}, {"b", {"two", 2}}});
  QList<QPair<int, QList<int>>> changes;
  QObject::connect(&m, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                     // Each signal covers a single row, as Update reports changes row by row.
                     EXPECT_EQ(tl, br);
                     changes.push_back({tl.row(), roles});
                   });
  // Only the size of b differs, 2 against 3, so one signal for row 1 with that one role is
  // expected and none for a.
  m.Update({{"a", {"one", 1}}, {"b", {"two", 3}}});
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0].first, 1);
  const int size_role = m.roleNames().key("size");
  EXPECT_EQ(changes[0].second, QList<int>{size_role});
  EXPECT_EQ(m.data(m.index(1), size_role).toInt(), 3);
  // A short row reads its missing roles as null.
  m.Update({{"a", {"one"}}});
  EXPECT_FALSE(m.data(m.index(0), size_role).isValid());
}

// Going from a, b, c to b, x, c, a, Update moves b to row 0 and changes its name, inserts x at row
// 1 and moves c up to row 2, which leaves a last. The item of b must come through its move and its
// change of name.
TEST(KeyedListModel, DelegateStateSurvivesMoves) {
  KeyedListModel m({"name"});
  m.Update({{"a", {"A"}}, {"b", {"B"}}, {"c", {"C"}}});
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
      import QtQuick
      Item {
        property alias repeater: rep
        Column {
          Repeater {
            id: rep
            objectName: "rows"
            delegate: Item {
              objectName: "row-" + model.key
              property bool marked: false
              property string label: model.name
              width: 10; height: 10
            }
          }
        }
      })",
                    QUrl());
  // Declared after the model and the engine, so the items are destroyed before either of them.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  root->findChild<QObject*>("rows")->setProperty("model", QVariant::fromValue(&m));
  auto* b = guitest::FindItem(qobject_cast<QQuickItem*>(root.get()), "row-b");
  ASSERT_NE(b, nullptr);
  // This state lives only in the item and not in the model, so an item built anew for b would show
  // false again.
  b->setProperty("marked", true);

  m.Update({{"b", {"B2"}}, {"x", {"X"}}, {"c", {"C"}}, {"a", {"A"}}});
  auto* moved = guitest::FindItem(qobject_cast<QQuickItem*>(root.get()), "row-b");
  ASSERT_NE(moved, nullptr);
  // The same pointer proves that the item was kept, not replaced by an equal one.
  EXPECT_EQ(moved, b);
  EXPECT_TRUE(moved->property("marked").toBool());
  EXPECT_EQ(moved->property("label").toString(), "B2");
  auto* fresh = guitest::FindItem(qobject_cast<QQuickItem*>(root.get()), "row-x");
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->property("marked").toBool());
}

}  // namespace
}  // namespace wendloft::listmodel
