/*
 * Checks the quoting of single arguments, then takes one entry through its life in a temporary
 * folder: absent, written, kept after a refused change, removed. The environment is passed in as a
 * lambda, so the user's real configuration is not touched.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace wendloft::platform {
namespace {

TEST(Autostart, ExecArguments) {
  // The expected strings show both layers of escaping. For a"b the quoting gives a\"b and the
  // entry's string escape a\\"b; a single backslash ends up as four.
  struct Case {
    std::string arg;
    std::string want;  // empty: refused
  } cases[] = {
      {"/usr/bin/wendloft", "/usr/bin/wendloft"},
      {"--background", "--background"},
      {"/opt/Wend Loft/wendloft", "\"/opt/Wend Loft/wendloft\""},
      {"100%", "100%%"},
      {"a\"b", "\"a\\\\\"b\""},
      {"$HOME", "\"\\\\$HOME\""},
      {"back\\slash", "\"back\\\\\\\\slash\""},
      {"", "\"\""},
      {"line\nfeed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto got = ExecArg(c.arg);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(Autostart, EntryWrittenAndRemoved) {
  testing::TempDir d;
  auto env = [&](const std::string& name) {
    if (name == "XDG_CONFIG_HOME") return d.Join("config").string();
    return std::string();
  };
  auto a = Autostart::For("wendloft", "Wendloft", env);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Path(), d.Join("config/autostart/wendloft.desktop").string());
  EXPECT_FALSE(a->Enabled());
  // A base::Error is true when it holds a failure, so EXPECT_FALSE here means success.
  EXPECT_FALSE(a->Set(false, {}));  // nothing to remove

  ASSERT_FALSE(a->Set(true, {"/opt/Wend Loft/wendloft", "--background"}));
  EXPECT_TRUE(a->Enabled());
  std::ifstream in(a->Path());
  std::stringstream text;
  text << in.rdbuf();
  // Only the argument with a blank is quoted; --background stays bare.
  EXPECT_EQ(text.str(),
            "[Desktop Entry]\nType=Application\nName=Wendloft\nExec=\"/opt/Wend Loft/wendloft\" --background\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(::stat(a->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The line feed makes ExecArg fail before Set reaches the file, so the entry written above must
  // survive.
  EXPECT_TRUE(a->Set(true, {"/bad\npath"}));
  EXPECT_TRUE(a->Enabled()) << "a refused entry leaves the old one";
  EXPECT_FALSE(a->Set(false, {}));
  EXPECT_FALSE(a->Enabled());
}

TEST(Autostart, HomeWithoutConfigVariable) {
  // XDG_CONFIG_HOME comes back empty here, which sends For to the home folder.
  auto env = [](const std::string& name) { return name == "HOME" ? std::string("/home/u") : std::string(); };
  auto a = Autostart::For("wendloft", "Wendloft", env);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Path(), "/home/u/.config/autostart/wendloft.desktop");
}

}  // namespace
}  // namespace wendloft::platform
