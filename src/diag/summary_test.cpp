/*
 * Checks the text of Summary against a FakeNode and a fixed time, so that spacing, order and
 * wording are pinned exactly. Each test fills only the node fields it needs and compares either a
 * whole block or, through LineOf, the one line that carries a label. ZoneFixed sets the zone in
 * which the export time is shown.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "diag/diag.h"
#include "diag/fake_node.h"

namespace wendloft::diag {
namespace {

using namespace std::chrono;

// 07:45 with no zone applied: eight hours ahead it reads 15:45, three and a half hours behind it
// reads 04:15.
const base::Time kWhen = sys_days{year{2024} / January / 31} + hours(7) + minutes(45);

// The line that starts with the label, or "" when none does.
std::string LineOf(const std::string& text, std::string_view label) {
  // A last line without a newline counts too: end becomes the text's size, and at then passes it
  // and ends the loop.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with(label)) return std::string(line);
    at = end + 1;
  }
  return "";
}

TEST(Summary, Header) {
  ZoneFixed zone("CST-8");
  FakeNode n;
  std::string s = Summary("", "windows/amd64", "zh-CN", n, kWhen);
  EXPECT_TRUE(s.starts_with("Wendloft diagnostics\n\nExported   2024-01-31 15:45:00 +0800\n"
                            "Version    dev\nSystem     windows/amd64\nLanguage   zh-CN\n\n"))
      << s;
  // In POSIX zone strings the sign is turned round: "+3:30" lies west of UTC, so the line must
  // show -0330.
  ZoneFixed west("XST+3:30");
  EXPECT_EQ(LineOf(Summary("1.2.3", "s", "en", n, kWhen), "Exported"), "Exported   2024-01-31 04:15:00 -0330");
  EXPECT_EQ(LineOf(Summary("1.2.3", "s", "en", n, kWhen), "Version"), "Version    1.2.3");
}

// Higher counts come first and equal counts go by key. In the third case "?" and b both have two
// methods and "?" sorts first. A failed task with an empty error code still counts, as "? 1".
TEST(Summary, Counts) {
  struct Case {
    const char* name;
    std::vector<model::Task> tasks;
    std::string tasks_line, methods_line, errors_line;
  } cases[] = {
      {"none", {}, "Tasks      0: none", "Methods    none", "Errors     none"},
      {"three completed and one failed",
       {TaskOf("completed", "h"), TaskOf("failed", "h", "net.failed"), TaskOf("completed", "h"),
        TaskOf("completed", "h")},
       "Tasks      4: completed 3, failed 1", "Methods    h 4", "Errors     net.failed 1"},
      {"equal counts by key, empty keys as ?",
       {TaskOf("queued", "b"), TaskOf("paused", "a"), TaskOf("downloading", ""),
        TaskOf("failed", "", ""), TaskOf("failed", "b", "x.y")},
       "Tasks      5: failed 2, downloading 1, paused 1, queued 1", "Methods    ? 2, b 2, a 1",
       "Errors     ? 1, x.y 1"},
  };
  for (const Case& c : cases) {
    FakeNode n;
    n.tasks = c.tasks;
    std::string s = Summary("v", "s", "en", n, kWhen);
    EXPECT_EQ(LineOf(s, "Tasks "), c.tasks_line) << c.name;
    EXPECT_EQ(LineOf(s, "Methods "), c.methods_line) << c.name;
    EXPECT_EQ(LineOf(s, "Errors "), c.errors_line) << c.name;
  }
}

TEST(Summary, SecretStoreAndEmptyLists) {
  FakeNode n;
  const std::pair<const char*, const char*> kinds[] = {
      {"file", "Secrets    encrypted file (the system's credential store is unavailable)"},
      {"keyring", "Secrets    the system's credential store"},
      {"", "Secrets    not told"},
      {"other", "Secrets    not told"},
  };
  for (const auto& [kind, line] : kinds) {
    n.overview.SecretStore = kind;
    EXPECT_EQ(LineOf(Summary("v", "s", "en", n, kWhen), "Secrets"), line) << kind;
  }
  std::string s = Summary("v", "s", "en", n, kWhen);
  EXPECT_EQ(LineOf(s, "Push"), "Push       none");
  // Searched as one block, since this pins the blank line between the sections and the start of
  // the JSON, which LineOf can't do.
  EXPECT_NE(s.find("\nTools\n  (not told)\n\nSettings (methods chosen for 0 sites, not listed)\n{\n"),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace wendloft::diag
