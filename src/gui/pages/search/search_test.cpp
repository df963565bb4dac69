// The search page's line, and which demo tasks a query finds.
#include "gui/pages/search/search.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/demo/demo.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::search {
namespace {

// One result takes the singular. Blanks still count as a query: they are quoted untrimmed, while
// the empty query gives the hint.
TEST(Line, HintCountOrNone) {
  i18n::SetLanguage("en");
  struct Case {
    std::string query;
    std::size_t found;
    std::string line;
  } cases[] = {
      {"", 0, "Searches every task: downloading, completed and failed"},
      {"dmg", 1, "1 task found"},
      {"dmg", 2, "2 tasks found"},
      {"   ", 0, "No tasks match “   ”"},
      {" zip ", 0, "No tasks match “ zip ”"},
  };
  for (const auto& c : cases) EXPECT_EQ(Line(c.query, c.found), c.line) << "[" << c.query << "]";
  i18n::SetLanguage("");
}

TEST(Found, NameOrSourceInAnyCase) {
  // The clock is fixed, so the demo data does not depend on the day the test runs.
  testing::FakeClock clock{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9)};
  auto demo = std::make_shared<demo::Client>(clock, 20260302);
  viewmodel::Model m;
  m.Client = demo;
  m.Refresh();
  // Collects the IDs in the order Found() yields them, so the comparison below checks the order as
  // well. The query stays set on m after the call.
  auto ids = [&](std::string q) {
    m.Query = std::move(q);
    std::vector<std::string> out;
    for (const auto& t : m.Found()) out.push_back(t.ID);
    return out;
  };
  EXPECT_EQ(ids("DMG"), (std::vector<std::string>{"t5", "t6"}));
  // A query of blanks finds nothing, which fits the zero counts in the cases above.
  EXPECT_TRUE(ids("   ").empty());
  EXPECT_TRUE(ids("").empty());
  Clear(m);
  EXPECT_EQ(m.Query, "");
}

}  // namespace
}  // namespace wendloft::search
