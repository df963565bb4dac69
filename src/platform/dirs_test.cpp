/*
 * Tests folder naming, folder creation and language order. Naming and languages run on a map that
 * plays the environment, so the settings of the machine do not matter; creation runs in a
 * temporary folder and checks the real mode bits.
 */
#include "platform/dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "testing/temp_dir.h"

namespace wendloft::platform {
namespace {

Getenv EnvOf(std::map<std::string, std::string> vars) {
  // The map is moved into the returned function, which therefore outlives the call. A name not in
  // the map reads as empty, which the code under test treats as unset.
  return [vars = std::move(vars)](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  // A missing path gives 0, which cannot be mistaken for the expected 0700.
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(DefaultDirs, XdgFoldersAndDefaults) {
  // The second row sets every XDG variable, and HOME still decides Downloads. Its "/c/" shows that
  // a trailing slash does not end up doubled.
  struct Case {
    std::map<std::string, std::string> env;
    const char* app;
    Dirs want;
  } cases[] = {
      {{{"HOME", "/home/u"}},
       "Wendloft",
       {"/home/u/.local/share/Wendloft", "/home/u/.cache/Wendloft", "/home/u/.local/state/Wendloft/logs",
        "/home/u/Downloads"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c/"}, {"XDG_STATE_HOME", "/s"}},
       "Wendloft Dev",
       {"/d/Wendloft Dev", "/c/Wendloft Dev", "/s/Wendloft Dev/logs", "/home/u/Downloads"}},
      // Relative XDG values are ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CACHE_HOME", "./c"}},
       "Wendloft",
       {"/home/u/.local/share/Wendloft", "/home/u/.cache/Wendloft", "/home/u/.local/state/Wendloft/logs",
        "/home/u/Downloads"}},
  };
  for (const Case& c : cases) {
    auto d = DefaultDirs(c.app, EnvOf(c.env));
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    EXPECT_EQ(d->Data, c.want.Data);
    EXPECT_EQ(d->Cache, c.want.Cache);
    EXPECT_EQ(d->Logs, c.want.Logs);
    EXPECT_EQ(d->Downloads, c.want.Downloads);
  }
}

TEST(DefaultDirs, AFolderThatCannotBeNamedIsAnErrorNamingTheVariable) {
  // The user's entry in the password database is not asked: without these variables the
  // folders are unknown, never relative to the working folder.
  struct Case {
    // The folders are resolved in the order data, cache, state, home, and the first that fails
    // gives the message. A relative HOME such as "home/u" fails just like a missing one.
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, "platform: neither $XDG_DATA_HOME nor $HOME is set to an absolute folder"},
      {{{"HOME", "home/u"}}, "platform: neither $XDG_DATA_HOME nor $HOME is set to an absolute folder"},
      {{{"XDG_DATA_HOME", "/d"}}, "platform: neither $XDG_CACHE_HOME nor $HOME is set to an absolute folder"},
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}},
       "platform: $HOME is not set to an absolute folder"},
  };
  for (const Case& c : cases) {
    auto d = DefaultDirs("Wendloft", EnvOf(c.env));
    ASSERT_FALSE(d.has_value()) << d->Data;
    EXPECT_EQ(d.error().Text(), c.want);
  }
}

TEST(DirsMake, CreatesOwnerOnlyFoldersAndTightensExistingOnes) {
  wendloft::testing::TempDir tmp;
  // With no mask in force, the 0700 found below must come from the code and not from the umask of
  // whoever runs the test.
  const mode_t old_mask = umask(0);
  std::filesystem::create_directories(tmp.Join("cache"));
  std::filesystem::permissions(tmp.Join("cache"), std::filesystem::perms(0755));
  Dirs d{.Data = tmp.Join("a/b/data").string(),
         .Cache = tmp.Join("cache").string(),
         .Logs = tmp.Join("a/logs").string(),
         .Downloads = tmp.Join("downloads").string()};
  base::Error err = d.Make();
  // The mask belongs to the whole process, so it is restored before the assertion, which may leave
  // the test early.
  umask(old_mask);
  ASSERT_FALSE(err) << err.Text();
  // "a" and "a/b" are parents made on the way and must be private too, while "cache" existed with
  // 0755 and must be tightened.
  for (const char* rel : {"a", "a/b", "a/b/data", "cache", "a/logs"}) EXPECT_EQ(ModeOf(tmp.Join(rel)), 0700u) << rel;
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("downloads")));
}

TEST(DirsMake, StopsAtTheFirstFailure) {
  wendloft::testing::TempDir tmp;
  tmp.WriteFile("file", "x");
  // The cache path runs through a regular file and cannot be created. Data comes before it and
  // Logs after it, so one folder must exist afterwards and the other must not.
  Dirs d{.Data = tmp.Join("data").string(),
         .Cache = tmp.Join("file/cache").string(),
         .Logs = tmp.Join("logs").string(),
         .Downloads = ""};
  base::Error err = d.Make();
  ASSERT_TRUE(err);
  // The error has to name the path at fault, so that the user can find it.
  EXPECT_NE(err.Text().find(tmp.Join("file").string()), std::string::npos) << err.Text();
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Join("data")));
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("logs")));
}

TEST(Languages, FromTheEnvironment) {
  // In "::C" the two empty pieces and the "C" are all skipped, so only LANG is left to give de-DE.
  // In the later rows an untranslated locale wins over LANGUAGE: LC_ALL=C yields just "en"
  // although LANGUAGE asks for zh_CN.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
      {{{"LANGUAGE", "de_DE:en_GB:en"}, {"LANG", "de_DE.UTF-8"}}, {"de-DE", "en-GB", "en"}},
      {{{"LC_ALL", "fr_FR@euro"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "es_ES"}}, {"fr-FR"}},
      {{{"LC_MESSAGES", "it_IT.UTF-8"}, {"LANG", "es_ES"}}, {"it-IT"}},
      {{{"LANGUAGE", "::C"}, {"LANG", "de_DE"}}, {"de-DE"}},
      // The locale of no translation reads the program's own English, whatever LANGUAGE says.
      {{{"LANGUAGE", "::C"}, {"LANG", "POSIX"}}, {"en"}},
      {{{"LANG", "C.UTF-8"}}, {"en"}},
      {{{"LANGUAGE", "zh_CN"}, {"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, {"en"}},
      {{{"LANGUAGE", "zh_CN"}, {"LC_MESSAGES", "POSIX@x"}}, {"en"}},
  };
  // Comparing whole vectors checks the order of preference as well as the tags.
  for (const Case& c : cases) EXPECT_EQ(Languages(EnvOf(c.env)), c.want);
}

}  // namespace
}  // namespace wendloft::platform
