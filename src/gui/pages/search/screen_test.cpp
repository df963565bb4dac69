// The search page in the main window over the demo client: typing into the field, the line
// under it, the rows it finds, "Clear" and Escape.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"

namespace wendloft::search {
namespace {

using guitest::WaitFor;

class SearchScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto view = harness_.Load(*guitest::FindScreen("downloads"), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    view_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    harness_.model()->Page = viewmodel::kPageSearch;
    harness_.bridge()->changed();
    ASSERT_TRUE(WaitFor([&] { return QueryFocused(); }));
  }
  void TearDown() override { view_.reset(); }
  viewmodel::Model& m() { return *harness_.model(); }
  QQuickItem* Find(const QString& name) {
    QQuickItem* page = view_ ? guitest::FindItem(view_->contentItem(), "search-page") : nullptr;
    return page ? guitest::FindItem(page, name) : nullptr;
  }
  std::string Line() {
    QQuickItem* line = Find("search-line");
    return line ? line->property("text").toString().toStdString() : "";
  }
  bool Shown(QQuickItem* item) { return item != nullptr && item->isVisible() && item->opacity() > 0; }
  // The IDs of the task rows shown, top to bottom.
  std::vector<std::string> Rows() {
    std::vector<std::pair<qreal, std::string>> found;
    for (const model::Task& t : m().Tasks) {
      QQuickItem* line = Find(QString::fromStdString(t.ID));
      QQuickItem* row = line ? guitest::FindItem(line, "row") : nullptr;
      if (Shown(row)) found.emplace_back(row->mapToScene(QPointF(0, 0)).y(), t.ID);
    }
    std::ranges::sort(found);
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
  }
  // Waits until the list shows these rows: the view makes and drops its delegates when it lays
  // itself out, after the list model has changed.
  ::testing::AssertionResult RowsBecome(const std::vector<std::string>& want) {
    if (WaitFor([&] { return Rows() == want; })) return ::testing::AssertionSuccess();
    std::string shown;
    for (const std::string& id : Rows()) shown += " " + id;
    return ::testing::AssertionFailure() << "rows shown:" << (shown.empty() ? " none" : shown);
  }
  bool QueryFocused() {
    QQuickItem* query = Find("query");
    return query != nullptr && query->hasActiveFocus();
  }
  void Type(const QString& text) {
    for (const QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
    guitest::ScreenHarness::Grab(*view_);
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

TEST_P(SearchScreen, TypedQueriesFindTasksByNameOrSource) {
  EXPECT_EQ(Line(), "Searches every task: downloading, completed and failed");
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(Shown(Find("clear")));

  Type("DMG");
  EXPECT_TRUE(WaitFor([&] { return Line() == "2 tasks found"; }));
  EXPECT_EQ(m().Query, "DMG");
  EXPECT_TRUE(RowsBecome({"t5", "t6"}));
  EXPECT_TRUE(Shown(Find("clear")));

  // Escape empties the field and keeps the focus in it.
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  EXPECT_TRUE(WaitFor([&] { return m().Query.empty(); }));
  QQuickItem* query = Find("query");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->property("text").toString(), "");
  EXPECT_TRUE(query->hasActiveFocus());
  EXPECT_EQ(Line(), "Searches every task: downloading, completed and failed");
  EXPECT_TRUE(RowsBecome({}));

  Type("   ");
  EXPECT_TRUE(WaitFor([&] { return Line() == "No tasks match “   ”"; }));
  EXPECT_TRUE(RowsBecome({}));
  EXPECT_TRUE(Shown(Find("clear")));
}

TEST_P(SearchScreen, OneResultIsSingularWithoutADividerAndClearEmptiesTheField) {
  // A name that only one task holds.
  std::string query;
  std::string id;
  for (const model::Task& t : m().Tasks) {
    m().Query = t.Name;
    if (m().Found().size() == 1) {
      query = t.Name;
      id = t.ID;
      break;
    }
  }
  m().Query.clear();
  ASSERT_FALSE(query.empty());
  Type(QString::fromStdString(query));
  EXPECT_TRUE(WaitFor([&] { return Line() == "1 task found"; }));
  ASSERT_TRUE(RowsBecome({id}));
  QQuickItem* row = guitest::FindItem(Find(QString::fromStdString(id)), "row");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(Shown(guitest::FindItem(row, "divider")));

  QQuickItem* clear = Find("clear");
  ASSERT_TRUE(Shown(clear));
  guitest::ScreenHarness::Grab(*view_);
  QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier,
                    clear->mapToScene(QPointF(clear->width() / 2, clear->height() / 2)).toPoint());
  EXPECT_TRUE(WaitFor([&] { return m().Query.empty(); }));
  EXPECT_TRUE(WaitFor([&] { return QueryFocused(); }));
  EXPECT_TRUE(RowsBecome({}));
  EXPECT_EQ(Line(), "Searches every task: downloading, completed and failed");
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, SearchScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::search
