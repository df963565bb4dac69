/*
 * Exercises the preferences both in memory and on disk, using prefs.json in temporary folders. A
 * test leaves the file out or writes one by hand, loads it through Prefs::Load, and then checks
 * the getters. After a setter runs, the file is usually parsed again, so a value that reached only
 * memory is noticed. Loading a folder a second time plays the part of a restart. Hooks passed to
 * the load, or set later, stand in for the surrounding application and record what they are told.
 */
#include "prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

// A file that cannot be opened gives an empty string, not an error, so callers see a missing file
// as empty text.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parsing throws on empty or broken text, so a missing prefs.json fails the test instead of
// passing as an empty object.
nlohmann::ordered_json fileJSON(const std::filesystem::path& p) { return nlohmann::ordered_json::parse(slurp(p)); }

// Accepts exactly 64 lower-case hex digits, the form of 32 bytes; upper-case digits fail.
bool isToken(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// GoogleTest builds a new fixture for each test, so no test sees another's prefs.json. Within one
// test, load() may be called repeatedly on the same folder.
class PrefsTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.Join("prefs.json"); }
  std::shared_ptr<Prefs> load() { return Prefs::Load(dir.Path().string()); }
  testing::TempDir dir;
};

TEST_F(PrefsTest, FirstStartMakesTokensAndWritesOwnerOnly) {
  auto p = load();
  EXPECT_TRUE(isToken(p->APIToken()));
  EXPECT_TRUE(isToken(p->MCPToken()));
  EXPECT_NE(p->APIToken(), p->MCPToken());
  EXPECT_FALSE(p->Welcomed());
  EXPECT_EQ(p->Appearance(), "system");
  EXPECT_EQ(p->APIPort(), 51770);
  EXPECT_TRUE(p->MCPHTTP());

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits. The file holds both tokens, so group and others must get no
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = slurp(file());
  EXPECT_NE(text.back(), '\n');
  // Comparing the whole text pins key order, two-space indentation and which keys appear. The port
  // is absent although its getter returns 51770: a default in use is not written here.
  EXPECT_EQ(text, "{\n  \"appearance\": \"system\",\n  \"api_token\": \"" + p->APIToken() +
                      "\",\n  \"mcp_token\": \"" + p->MCPToken() + "\",\n  \"welcomed\": false\n}");

  // The next start finds the same values.
  auto again = load();
  EXPECT_EQ(again->APIToken(), p->APIToken());
  EXPECT_EQ(again->MCPToken(), p->MCPToken());
  EXPECT_FALSE(again->Welcomed());
}

// Whether a file exists decides the welcome state: with none it starts false, but a file without
// the key, even an unreadable one, counts as true. Only an explicit false is kept.
TEST_F(PrefsTest, LoadingWhatOlderOrBrokenFilesHold) {
  struct Case {
    const char* name;
    const char* text;
    bool welcomed;
    std::string api_token;  // empty: made afresh
  } cases[] = {
      {"older, without welcomed or tokens", R"({"appearance": "dark"})", true, ""},
      {"older, with one token", R"({"api_token": "keepme0123456789"})", true, "keepme0123456789"},
      {"not JSON", "this is { not json", true, ""},
      {"JSON but not an object", "[1, 2]", true, ""},
      {"welcomed false kept", R"({"welcomed": false})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading rewrites the file, so each case needs its own folder to keep its result out of the
    // next.
    testing::TempDir d;
    const auto path = d.WriteFile("prefs.json", c.text);
    auto p = Prefs::Load(d.Path().string());
    EXPECT_EQ(p->Welcomed(), c.welcomed);
    EXPECT_TRUE(isToken(p->MCPToken()));
    if (c.api_token.empty()) {
      EXPECT_TRUE(isToken(p->APIToken()));
    } else {
      // The kept token has 16 characters and would fail isToken; a stored token is not replaced
      // for having another shape.
      EXPECT_EQ(p->APIToken(), c.api_token);
    }
    // Rewritten with what was added.
    auto j = fileJSON(path);
    // The fallback is the opposite of the expected value, so a missing key fails as well: when
    // true is expected, absence reads as false.
    EXPECT_EQ(j.value("welcomed", !c.welcomed), c.welcomed);
    EXPECT_EQ(j.value("api_token", ""), p->APIToken());
    EXPECT_EQ(j.value("mcp_token", ""), p->MCPToken());
  }
}

TEST_F(PrefsTest, CompleteFileIsNotRewritten) {
  // The uneven spacing and the final newline differ from what the program writes, so any rewrite
  // would change the text. The missing appearance key alone must not cause one.
  const std::string text = "{\"api_token\":\"aaaaaaaaaaaaaaaa\", \"mcp_token\":\"bbbbbbbbbbbbbbbb\",\"welcomed\":true}\n";
  dir.WriteFile("prefs.json", text);
  auto p = load();
  EXPECT_EQ(p->APIToken(), "aaaaaaaaaaaaaaaa");
  EXPECT_TRUE(p->Welcomed());
  EXPECT_EQ(slurp(file()), text);
}

// Keys match whatever their case, and a bad value costs only its own setting, not the rest of the
// file.
TEST_F(PrefsTest, DecodingIsLenient) {
  dir.WriteFile("prefs.json", R"({
    "APPEARANCE": "light", "Language": "en", "no_notify": "yes", "no_clipboard": true,
    "clipboard_sites": ["a.example", 3], "api_port": 6000, "capsule_at": {"x": 10, "Y": -4},
    "browser_profiles": [{"id": "default"}, {"ID": "work", "name": "Work"}],
    "unknown_key": {"deep": [1]}, "welcomed": true, "api_token": "t1t1t1t1t1t1t1t1t1", "mcp_token": "m1m1m1m1m1m1m1m1"
  })");
  auto p = load();
  EXPECT_EQ(p->Appearance(), "light");
  EXPECT_EQ(p->Language(), "en");
  EXPECT_TRUE(p->Notify()) << "a value of the wrong type is skipped";
  EXPECT_FALSE(p->ClipboardWatch());
  EXPECT_TRUE(p->ClipboardSites().empty()) << "a list with a wrong element is skipped";
  EXPECT_EQ(p->APIPort(), 6000);
  ASSERT_TRUE(p->CapsuleAt().has_value());
  EXPECT_EQ(*p->CapsuleAt(), (Point{10, -4}));
  EXPECT_EQ(p->browserProfiles(),
            (std::vector<BrowserProfile>{{"default", ""}, {"work", "Work"}}));

  // Numbers that are not whole or do not fit are skipped.
  testing::TempDir other;
  // The point is dropped whole: a valid Y does not survive beside an X of 1.5.
  other.WriteFile("prefs.json", R"({"api_port": 99999999999, "capsule_at": {"X": 1.5, "Y": 2}})");
  auto q = Prefs::Load(other.Path().string());
  EXPECT_EQ(q->APIPort(), 51770);
  EXPECT_FALSE(q->CapsuleAt().has_value());
}

TEST_F(PrefsTest, AppearanceAndPort) {
  // An empty appearance and a port of 0 count as not set, so both getters give their defaults.
  dir.WriteFile("prefs.json", R"({"appearance": "", "api_port": 0})");
  std::vector<std::string> themes;
  auto p = Prefs::Load(dir.Path().string(), {.theme = [&](const std::string& t) { themes.push_back(t); }});
  EXPECT_EQ(p->Appearance(), "system");
  EXPECT_EQ(p->APIPort(), 51770);

  p->SetAppearance("sepia");
  EXPECT_EQ(p->Appearance(), "sepia");
  EXPECT_EQ(fileJSON(file()).value("appearance", ""), "sepia");
  p->SetAppearance("dark");
  // An unknown name such as sepia is stored and returned as given, but it never reaches the theme
  // hook.
  EXPECT_EQ(themes, (std::vector<std::string>{"system", "dark"}));

  p->SetAPIPort(6001);
  EXPECT_EQ(fileJSON(file()).value("api_port", 0), 6001);
  p->SetAPIPort(0);
  EXPECT_EQ(p->APIPort(), 51770);
  // Setting 0 removes the key instead of storing a zero, which brings the default port back.
  EXPECT_FALSE(fileJSON(file()).contains("api_port"));
}

TEST_F(PrefsTest, SwitchesStoreTheirNegation) {
  auto p = load();
  // A hook adds 1 when it reads the switch as on and 10 when off, so a total shows both how often
  // it ran and what it saw: off then on gives 10 + 1 = 11.
  int capsuleHooks = 0, meteredHooks = 0;
  // A hook may read the preferences again.
  p->SetCapsuleChanged([&] { capsuleHooks += p->Capsule() ? 1 : 10; });
  // The lambda captures the shared pointer by reference; a copy held in its own hook would keep
  // the object alive for good.
  p->SetMeteredChanged([&] { meteredHooks += p->MeteredPause() ? 1 : 10; });

  p->SetCapsule(false);
  auto j = fileJSON(file());
  EXPECT_EQ(j.value("no_capsule", false), true);
  EXPECT_FALSE(j.contains("capsule"));
  p->SetCapsule(true);
  j = fileJSON(file());
  // Unlike the switches in the table below, this one writes an explicit true when turned on,
  // besides removing the negated key.
  EXPECT_EQ(j.value("capsule", false), true);
  EXPECT_FALSE(j.contains("no_capsule"));
  EXPECT_EQ(capsuleHooks, 11);

  p->SetMeteredPause(false);
  // 10 means one call that already saw the new value; a hook run before the change would have
  // added 1.
  EXPECT_EQ(meteredHooks, 10);

  struct Switch {
    const char* key;
    std::function<void(bool)> set;
    std::function<bool()> get;
  } switches[] = {
      {"no_notify", [&](bool b) { p->SetNotify(b); }, [&] { return p->Notify(); }},
      {"no_keep_awake", [&](bool b) { p->SetKeepAwake(b); }, [&] { return p->KeepAwake(); }},
      {"no_clipboard", [&](bool b) { p->SetClipboardWatch(b); }, [&] { return p->ClipboardWatch(); }},
      {"no_analytics", [&](bool b) { p->SetAnalytics(b); }, [&] { return p->Analytics(); }},
      {"no_browser_panel", [&](bool b) { p->SetBrowserPanel(b); }, [&] { return p->BrowserPanel(); }},
      {"no_mcp_http", [&](bool b) { p->SetMCPHTTP(b); }, [&] { return p->MCPHTTP(); }},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.key);
    EXPECT_TRUE(s.get());
    s.set(false);
    EXPECT_FALSE(s.get());
    EXPECT_EQ(fileJSON(file()).value(s.key, false), true);
    s.set(true);
    EXPECT_FALSE(fileJSON(file()).contains(s.key));
  }
}

TEST_F(PrefsTest, FrameworkSettingsGoThroughTheHooks) {
  auto bare = load();
  EXPECT_FALSE(bare->OpenAtLogin());
  // An error converts to true, so without a hook the setter reports failure.
  EXPECT_TRUE(bare->SetOpenAtLogin(true)) << "nothing registers a start at login";
  EXPECT_FALSE(bare->AutoUpdate());

  bool login = false, update = false;
  std::string locale;
  auto p = Prefs::Load(dir.Path().string(), {.locale = [&](const std::string& l) { locale = l; },
                                             .openAtLogin = [&] { return login; },
                                             .setOpenAtLogin = [&](bool on) { login = on; return base::Error(); },
                                             .autoUpdate = [&] { return update; },
                                             .setAutoUpdate = [&](bool on) { update = on; }});
  EXPECT_FALSE(p->SetOpenAtLogin(true));
  EXPECT_TRUE(p->OpenAtLogin());
  p->SetAutoUpdate(true);
  EXPECT_TRUE(p->AutoUpdate());
  p->SetLanguage("zh-CN");
  EXPECT_EQ(locale, "zh-CN");
  EXPECT_EQ(p->Language(), "zh-CN");
  auto j = fileJSON(file());
  EXPECT_EQ(j.value("language", ""), "zh-CN");
  // The login state is asked of the hook and is not copied into the file, where it could go stale.
  EXPECT_FALSE(j.contains("open_at_login"));
}

TEST_F(PrefsTest, RemovedIdentitiesEmptyTheirChoices) {
  auto p = load();
  p->setBrowserProfiles({{"default", ""}, {"work", "Work"}, {"home", ""}});
  p->SetPluginProfile("work");
  p->SetBrowserProfile("home");
  // Dropping "work" clears the plugin choice that named it, while the choice of "home", still
  // listed, stays.
  p->setBrowserProfiles({{"default", ""}, {"home", ""}});
  EXPECT_EQ(p->PluginProfile(), "");
  EXPECT_EQ(p->BrowserProfile(), "home");
  auto j = fileJSON(file());
  EXPECT_FALSE(j.contains("plugin_profile"));
  // An empty name is left out of the stored entry, so only the id remains.
  EXPECT_EQ(j["browser_profiles"], nlohmann::ordered_json::parse(R"([{"id":"default"},{"id":"home"}])"));
}

TEST_F(PrefsTest, TokenResets) {
  auto p = load();
  const std::string old = p->APIToken();
  auto fresh = p->ResetAPIToken();
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  EXPECT_TRUE(isToken(*fresh));
  EXPECT_NE(*fresh, old);
  EXPECT_EQ(p->APIToken(), *fresh);
  EXPECT_EQ(fileJSON(file()).value("api_token", ""), *fresh);
  auto mcp = p->ResetMCPToken();
  ASSERT_TRUE(mcp.has_value());
  EXPECT_EQ(fileJSON(file()).value("mcp_token", ""), *mcp);
  // Resetting one token must leave the other in force.
  EXPECT_EQ(p->APIToken(), *fresh);
}

TEST_F(PrefsTest, UnwritableFileKeepsValuesForThisRun) {
  auto p = load();
  const std::string old = p->APIToken();
  // A folder in the file's place refuses every write, also to root.
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());

  // An ordinary setting takes effect in memory even though it cannot be saved, unlike the token
  // reset below.
  p->SetNotify(false);
  EXPECT_FALSE(p->Notify());
  // A token that cannot be stored is not handed out: the old one stays in force.
  auto fresh = p->ResetAPIToken();
  EXPECT_FALSE(fresh.has_value());
  EXPECT_EQ(p->APIToken(), old);
}

}  // namespace
}  // namespace wendloft::desktop
