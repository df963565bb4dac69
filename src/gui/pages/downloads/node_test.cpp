// The downloads page over a real node in a temporary data folder, its file on a loopback
// HTTP server: a link that answers 404 stands in "Failed", and once the file is there, Retry
// brings it to "Recently Completed".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/context.h"
#include "core/node.h"
#include "gui/pages/downloads/downloads.h"
#include "gui/tasklist/tasklist.h"
#include "gui/viewmodel/gui_thread_test.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::downloads {
namespace {

using viewmodel::UIThread;

TEST(PageOverNode, AFailedLinkIsRetriedIntoRecentlyCompleted) {
  i18n::SetLanguage("en");
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  ASSERT_FALSE(files.Start());

  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "page node",
                                             .NoBT = true});
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<core::Core> node = std::move(*opened);

  viewmodel::Model m;
  m.Client = node;
  m.Refresh();
  UIThread ui;
  client::Cancel stop = m.Watch(ui.Post());
  Page page;
  // The section the task's row stands in; 0 while it is not listed.
  std::string id;
  auto section = [&] {
    page.layout(m);
    auto it = std::ranges::find(page.entries, id, &entry::key);
    return it == page.entries.end() ? 0 : it->sec;
  };

  auto added = m.Client->Add(base::Background(), files.URL("/files/report.bin"), "");
  ASSERT_TRUE(added) << added.error().Text();
  id = added->ID;
  ASSERT_TRUE(ui.RunUntil([&] { return section() == 3; })) << "the task never showed as failed";
  auto failed = std::ranges::find(page.entries, std::string("section:downloads.section.failed"), &entry::key);
  ASSERT_NE(failed, page.entries.end());
  EXPECT_EQ(failed->count, 1);

  const auto body = wendloft::testing::Body::Generated(5, 150000);
  files.Serve("/files/report.bin", {.body = body});
  std::vector<std::string> toasts;
  tasklist::Choose(m, id, "toggle", [&](const std::string& t) { toasts.push_back(t); });
  EXPECT_TRUE(toasts.empty()) << toasts.front();
  EXPECT_TRUE(ui.RunUntil([&] { return section() == 4; })) << "the retried task never completed";
  EXPECT_EQ(m.Task(id).first.Size, static_cast<std::int64_t>(body.Bytes().size()));

  stop();
  EXPECT_FALSE(node->Close());
  i18n::SetLanguage("");
}

}  // namespace
}  // namespace wendloft::downloads
