// The kit without a web engine: every way to it fails with a clear error, nothing crashes.
#include <gtest/gtest.h>

#include "browser/engine.h"
#include "browser/sessions.h"
#include "testing/temp_dir.h"

namespace wendloft::browser {
namespace {

// With no engine, a session set still opens; the failures come from the calls that need an engine.
TEST(NoEngine, SessionsViewsAndTheDefaultStoreFail) {
  SetEngine([]() -> const WebEngine* { return nullptr; });
  testing::TempDir dir;
  auto s = Sessions::Open(dir.Join("storage").string(), dir.Join("cache").string());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto store = (*s)->StoreOf("default");
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(base::Is(store.error(), ErrNoEngine)) << store.error().Text();
  EXPECT_TRUE(base::Is((*s)->Clear("default"), ErrNoEngine));
  // This call has no error to return, so its failure shows as a null pointer.
  EXPECT_EQ((*s)->ProfileForPage("default"), nullptr);

  auto v = WindowViews("", Mode::Windowed)("x");
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(base::Is(v.error(), ErrNoEngine));

  auto def = DefaultStore();
  // The default store is an object even without an engine. Its calls are what fail, with
  // ErrNoCookieStore where the sessions gave ErrNoEngine.
  ASSERT_NE(def, nullptr);
  auto listed = def->List("");
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(base::Is(listed.error(), ErrNoCookieStore));
  EXPECT_TRUE(base::Is(def->Set(QNetworkCookie("a", "b")), ErrNoCookieStore));
}

}  // namespace
}  // namespace wendloft::browser
