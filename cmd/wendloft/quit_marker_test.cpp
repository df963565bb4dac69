/*
 * Checks the marker's path, text and lifetime, using real files in a temporary folder and an
 * injected environment for the path. Freshness follows from the file's modification time, so one
 * test looks from a later now and another sets the file's time back. The waiting tests run
 * markQuitting's own thread and tell an end by removal from an end by limit.
 */
#include "quit_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/time.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

TEST(QuitMarker, Path) {
  struct Case {
    bool packaged;
    std::string runtime;
    std::string want;
  } cases[] = {
      {true, "/run/user/1000", "/run/user/1000/wendloft-quitting"},
      {false, "/run/user/1000", "/run/user/1000/wendloft-quitting-dev"},
      {true, "", "/data/Wendloft/wendloft-quitting"},
      {false, "", "/data/Wendloft/wendloft-quitting-dev"},
  };
  for (const auto& c : cases) {
    auto env = [&](const std::string& name) { return name == "XDG_RUNTIME_DIR" ? c.runtime : std::string(); };
    EXPECT_EQ(quitMarker(c.packaged, "/data/Wendloft", env), c.want);
  }
}

TEST(QuitMarker, StampIsRFC3339WithTrimmedFraction) {
  const auto t = base::ParseRFC3339("2026-03-01T10:00:00.250Z").value();
  // The trailing zero goes: .250 becomes .25, and the whole second below has no fraction at all.
  EXPECT_EQ(QuitStamp(t), "2026-03-01T10:00:00.25Z");
  EXPECT_EQ(QuitStamp(base::ParseRFC3339("2026-03-01T10:00:00Z").value()), "2026-03-01T10:00:00Z");
}

TEST(QuitMarker, WrittenRefreshedAndRemoved) {
  testing::TempDir d;
  const std::string path = d.Join("wendloft-quitting").string();
  EXPECT_FALSE(isQuitting(path, std::chrono::system_clock::now()));

  auto remove = markQuitting(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(base::ParseRFC3339(text.str()).has_value()) << text.str();
  EXPECT_TRUE(isQuitting(path, std::chrono::system_clock::now()));
  // Judged by the file's time: the same marker is stale seen from 3 seconds later.
  EXPECT_FALSE(isQuitting(path, std::chrono::system_clock::now() + std::chrono::seconds(3)));

  remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  remove();  // a second call is harmless
}

TEST(QuitMarker, LeftoverMarkerDoesNotDelay) {
  testing::TempDir d;
  const auto path = d.WriteFile("wendloft-quitting", "2020-01-01T00:00:00Z");
  // Ten seconds is past the two of kQuitFresh, so the first look finds the marker stale and
  // waitForQuit returns false without sleeping; the text inside plays no part.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10);
  std::filesystem::last_write_time(path, old);
  EXPECT_FALSE(waitForQuit(path.string(), std::chrono::seconds(60)));
}

TEST(QuitMarker, WaitEndsWhenTheMarkerGoes) {
  testing::TempDir d;
  const std::string path = d.Join("wendloft-quitting").string();
  auto remove = markQuitting(path);
  // Declared after remove, which it captures by reference, so it is joined before remove is
  // destroyed.
  std::jthread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    remove();
  });
  // Bounded by a generous limit; it ends when the marker is removed.
  EXPECT_TRUE(waitForQuit(path, std::chrono::seconds(120), std::chrono::milliseconds(10)));
  // Once joined, remove has returned in full, so the check below does not depend on how far the
  // thread had got.
  quitter.join();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(QuitMarker, WaitEndsAtItsLimit) {
  testing::TempDir d;
  const std::string path = d.Join("wendloft-quitting").string();
  // The 600 ms limit below leaves room for rewrites at about 250 and 500 ms.
  auto remove = markQuitting(path);
  // The marker stays fresh the whole time: the limit ends the wait.
  EXPECT_TRUE(waitForQuit(path, std::chrono::milliseconds(600), std::chrono::milliseconds(10)));
  EXPECT_TRUE(std::filesystem::exists(path));
  remove();
}

}  // namespace
}  // namespace wendloft::desktop
