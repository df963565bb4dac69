// The kit's side of the engine seam over an engine of the test's: the sessions' folders made
// before any engine, the engine loaded once at the first use, its sessions' failure kept.
#include "browser/engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "browser/sessions.h"
#include "testing/temp_dir.h"

namespace wendloft::browser {
namespace {

namespace fs = std::filesystem;

// Counted across the whole process, and atomic because the first test reaches the engine from
// several threads.
std::atomic<int> gLoads{0};
std::atomic<int> gOpens{0};

class fakeSessions final : public Sessions {
 public:
  explicit fakeSessions(std::string storage) : storage(std::move(storage)) {}
  QQuickWebEngineProfile* Profile(std::string_view) override { return nullptr; }
  QQuickWebEngineProfile* ProfileForPage(std::string_view) override { return nullptr; }
  // The error text carries both the id and the storage folder, so a test can see that a call was
  // forwarded with its arguments intact.
  base::Result<std::shared_ptr<Store>> StoreOf(std::string_view id) override {
    return base::Fail(base::Errorf("store of %s in %s", std::string(id), storage));
  }
  base::Error Clear(std::string_view id) override { return base::Errorf("cleared %s", std::string(id)); }
  std::function<void()> Watch(ProfileWatch) override { return [] {}; }
  std::string storage;
};

// An engine without a browser behind it. A storage path ending in "broken" makes the opening fail,
// which lets a test choose that case by its folder's name alone.
const WebEngine kFake{
    .OpenSessions = [](std::string storage, std::string) -> base::Result<std::shared_ptr<Sessions>> {
      gOpens++;
      if (storage.ends_with("broken")) return base::Fail(base::New("the engine refused"));
      return std::shared_ptr<Sessions>(std::make_shared<fakeSessions>(storage));
    },
    .Views = [](std::string, Mode, std::shared_ptr<plugins::Fence>) -> ViewFactory {
      return [](const std::string& script) -> base::Result<std::unique_ptr<View>> {
        return base::Fail(base::Errorf("view for %s", script));
      };
    },
    .DefaultStore = [] { return std::shared_ptr<Store>(); },
};

class EngineSeam : public ::testing::Test {
 protected:
  // Once for the suite and before its tests, since a loader set after the first use would be
  // ignored.
  static void SetUpTestSuite() {
    SetEngine([] {
      gLoads++;
      return &kFake;
    });
  }
  testing::TempDir dir;
};

TEST_F(EngineSeam, OpenMakesTheFoldersAndLeavesTheEngineUntilTheFirstCall) {
  // Other tests in the same process also open sessions, so the checks compare with this starting
  // count and not with zero.
  const int opens = gOpens;
  // A session cleared in an earlier run: its storage goes, its cookies stay.
  dir.WriteFile("storage/browser-old.cleared", "");
  dir.WriteFile("storage/browser-old/Cookies", "c");
  dir.WriteFile("storage/browser-old/Local Storage/x", "x");
  dir.WriteFile("cache/browser-old/blob", "b");
  auto s = Sessions::Open(dir.Join("storage").string(), dir.Join("cache").string());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  for (const char* sub : {"storage", "cache"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.Join(sub).c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read, write and search for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }
  // In storage only the folder's contents are sorted through, so browser-old stays with its
  // Cookies file; in the cache the whole folder goes, and the mark after it.
  EXPECT_TRUE(fs::exists(dir.Join("storage/browser-old/Cookies")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-old/Local Storage")));
  EXPECT_FALSE(fs::exists(dir.Join("cache/browser-old")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-old.cleared")));
  EXPECT_EQ(gOpens, opens) << "no engine sessions before the first call";

  // The first calls, from several threads at once, open the engine's sessions once.
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { (void)(*s)->StoreOf("default"); });
  // Destroying a jthread joins it, so all four calls have finished before the counters are read.
  callers.clear();
  EXPECT_EQ(gOpens, opens + 1);
  // An absolute count, unlike gOpens: the engine slot belongs to the process, so the loader runs
  // once however many tests use it.
  EXPECT_EQ(gLoads, 1) << "the engine is loaded once for the process";
  auto store = (*s)->StoreOf("default");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().Text(), "store of default in " + dir.Join("storage").string());
  EXPECT_EQ((*s)->Clear("x").Text(), "cleared x");
  EXPECT_EQ(gOpens, opens + 1);
}

TEST_F(EngineSeam, SessionsTheEngineRefusesKeepItsError) {
  const int opens = gOpens;
  auto s = Sessions::Open(dir.Join("broken").string(), dir.Join("cache").string());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // Open succeeded above because it only makes folders; the refusal appears at this first
  // forwarded call and is kept for the next ones.
  EXPECT_EQ((*s)->Clear("default").Text(), "the engine refused");
  auto store = (*s)->StoreOf("default");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().Text(), "the engine refused");
  EXPECT_EQ((*s)->Profile("default"), nullptr);
  // Clear, StoreOf and Profile each needed the sessions, yet only Clear reached OpenSessions.
  EXPECT_EQ(gOpens, opens + 1) << "asked once";
}

TEST_F(EngineSeam, ViewsComeFromTheEngine) {
  // The first call only makes the factory; the second passes the script, which comes back in the
  // fake's error text.
  auto v = WindowViews("ua", Mode::Windowed)("page();");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Text(), "view for page();");
}

// A regular file stands where a parent folder is needed, so create_directories fails on the
// storage path and Open returns before it turns to the cache. No engine is asked for, hence no
// fixture.
TEST(EngineSeamNoFolder, AFolderThatCannotBeMadeFailsTheOpen) {
  testing::TempDir dir;
  dir.WriteFile("file", "x");
  auto s = Sessions::Open(dir.Join("file/storage").string(), dir.Join("cache").string());
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().Text().find("browser: making"), std::string::npos) << s.error().Text();
}

}  // namespace
}  // namespace wendloft::browser
