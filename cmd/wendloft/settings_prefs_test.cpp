// The settings window's preference rows over the program's own preferences: the page's
// Prefs is the host's link to a real prefs.json in a temporary data folder, read back from
// the file after each change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/basic_panes.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"
#include "prefs.h"
#include "settings_links.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

class SettingsPrefs : public ::testing::Test {
 protected:
  SettingsPrefs() { i18n::SetLanguage("en"); }

  // The page of a newly opened settings window over the preferences stored now.
  settings::Page& open() {
    prefs = Prefs::Load(tmp.Path().string());
    link = std::make_unique<PrefsLink>(prefs);
    page = settings::Page{.Client = &demo, .Prefs = link.get()};
    page.Load();
    return page;
  }
  nlohmann::json file() {
    std::ifstream in(tmp.Join(std::string(kPrefsFile)));
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str(), nullptr, false);
  }

  testing::TempDir tmp;
  testing::FakeClock clock;
  demo::Client demo{clock, 11};
  std::shared_ptr<Prefs> prefs;
  std::unique_ptr<PrefsLink> link;
  settings::Page page;
};

TEST_F(SettingsPrefs, NotificationsOffAreWrittenToTheFile) {
  settings::Page& p = open();
  ASSERT_TRUE(p.notify);
  settings::setNotify(p, false);
  const nlohmann::json j = file();
  ASSERT_TRUE(j.is_object()) << j.dump();
  EXPECT_EQ(j.value("no_notify", false), true) << j.dump();
  // The next window reads it back.
  EXPECT_FALSE(open().notify);
  settings::setNotify(page, true);
  EXPECT_FALSE(file().contains("no_notify")) << file().dump();
}

TEST_F(SettingsPrefs, TypedClipboardSitesAreStoredTrimmed) {
  settings::Page& p = open();
  settings::typeSites(p, " a.com , ,b.com");
  EXPECT_EQ(p.sites, " a.com , ,b.com");
  const nlohmann::json j = file();
  ASSERT_TRUE(j.contains("clipboard_sites")) << j.dump();
  EXPECT_EQ(j["clipboard_sites"], (nlohmann::json{"a.com", "b.com"}));
  EXPECT_EQ(open().sites, "a.com, b.com");

  // Offers off keep the sites.
  settings::setClipboard(page, false);
  EXPECT_EQ(file().value("no_clipboard", false), true);
  EXPECT_EQ(file()["clipboard_sites"], (nlohmann::json{"a.com", "b.com"}));
}

}  // namespace
}  // namespace wendloft::desktop
