// The General, Downloads, Speed and Network panes without a window: the clipboard sites'
// split, the wrapped open-at-login failure and number fields given no number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/basic_panes.h"
#include "gui/testing/settings_samples.h"
#include "gui/viewmodel/recording_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

// The pieces keep their typed order, and duplicates stay: "b.com,a.com,b.com" gives three sites. A
// space inside a piece is no separator either, so "a b.com" stays whole.
TEST(BasicPanesSites, SplitAtCommasTrimmedWithoutEmptyPieces) {
  struct Case {
    std::string typed;
    std::vector<std::string> sites;
  };
  const Case cases[] = {
      {" a.com , ,b.com", {"a.com", "b.com"}},
      {"", {}},
      {" , ,, ", {}},
      {"a.com", {"a.com"}},
      {"a.com,", {"a.com"}},
      {",b.com", {"b.com"}},
      // Tabs and the ideographic space a Chinese keyboard types are white space too.
      {"\ta.com\t,\xE3\x80\x80" "b.com\xE3\x80\x80", {"a.com", "b.com"}},
      {"a b.com,c.com", {"a b.com", "c.com"}},
      {"b.com,a.com,b.com", {"b.com", "a.com", "b.com"}},
  };
  // The typed text goes into the message, since the cases share one expectation and would
  // otherwise be hard to tell apart.
  for (const Case& c : cases) EXPECT_EQ(splitSites(c.typed), c.sites) << "typed: \"" << c.typed << "\"";
}

// A loaded page over the demo client, with a recording client between the two that notes the
// operations the page asks for.
class BasicPanesPage : public ::testing::Test {
 protected:
  BasicPanesPage() {
    i18n::SetLanguage("en");
    page.Load();
    // Drops what loading the page recorded, so that the tests count their own operations alone.
    node->Clear();
  }
  // The number of times the node's settings were written since the last Clear.
  int Writes() {
    int n = 0;
    for (const auto& op : node->Ops()) n += op == "SetSettings" ? 1 : 0;
    return n;
  }

  // The order of these members matters: each is built from those above it, and the page keeps
  // plain pointers to node and prefs, which must therefore be destroyed after it.
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = std::make_shared<demo::Client>(clock, 11);
  std::shared_ptr<viewmodel::Recording> node = std::make_shared<viewmodel::Recording>(demo);
  guitest::SamplePrefs prefs;
  Page page{.Client = node.get(), .Prefs = &prefs};
};

// A failure the system gives with a code of its own still reads as the internal error.
TEST_F(BasicPanesPage, AFailedOpenAtLoginShowsTheInternalErrorWhateverItsCause) {
  // Preferences that answer with fixed values and refuse open at login with err.
  struct Failing final : Prefs {
    base::Error err;
    bool Analytics() const override { return false; }
    void SetAnalytics(bool) override {}
    std::string Appearance() const override { return "system"; }
    void SetAppearance(const std::string&) override {}
    bool Updater() const override { return false; }
    bool AutoUpdate() const override { return false; }
    void SetAutoUpdate(bool) override {}
    bool Capsule() const override { return false; }
    void SetCapsule(bool) override {}
    std::vector<std::string> ClipboardSites() const override { return {}; }
    void SetClipboardSites(const std::vector<std::string>&) override {}
    bool ClipboardWatch() const override { return false; }
    void SetClipboardWatch(bool) override {}
    bool KeepAwake() const override { return false; }
    void SetKeepAwake(bool) override {}
    std::string Language() const override { return ""; }
    void SetLanguage(const std::string&) override {}
    bool MeteredPause() const override { return false; }
    void SetMeteredPause(bool) override {}
    bool Notify() const override { return false; }
    void SetNotify(bool) override {}
    // It reads as on, so the test switches it off and must find it on again. Were it off, a draft
    // merely reset to false would look the same as one put back.
    bool OpenAtLogin() const override { return true; }
    base::Error SetOpenAtLogin(bool) override { return err; }
  };
  // One plain error and one with a code of the model. The second could be shown with a text of its
  // own, so it proves that the failure is wrapped and not passed through.
  const base::Error causes[] = {
      base::New("autostart: no such folder"),
      model::Errorf(model::code::kSettingsInvalid),
  };
  for (const base::Error& cause : causes) {
    Failing failing;
    failing.err = cause;
    Page p{.Client = node.get(), .Prefs = &failing};
    p.Load();
    ASSERT_TRUE(p.login);
    setLogin(p, false);
    EXPECT_TRUE(p.login) << cause.Text();
    EXPECT_EQ(p.err, "Something went wrong; please try again") << cause.Text();
  }
}

// Converting NaN or an infinity to an integer is undefined in C++, so the setters have to turn
// such values away before they truncate them.
TEST_F(BasicPanesPage, NumberFieldsGivenNoNumberWriteNothing) {
  const config::Settings before = demo->Settings();
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    setMaxActive(page, v);
    setConns(page, v);
    setLimitMB(page, v);
    setBTPort(page, v);
    setSeed(page, v);
  }
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(page.s.MaxActive, before.MaxActive);
  EXPECT_EQ(page.s.BTPort, before.BTPort);
  // The drafts are checked as well as the record: a NaN kept here would reach the field at the
  // next draw and the node at a later write.
  EXPECT_TRUE(std::isfinite(page.limitMB));
  EXPECT_TRUE(std::isfinite(page.conns));
}

// Without Prefs there is nowhere to keep a preference, so the draft must not show a value that was
// never stored. No error is shown for it.
TEST_F(BasicPanesPage, WithoutPreferencesTheirSettersTouchNoDraft) {
  Page bare{.Client = node.get()};
  bare.Load();
  setNotify(bare, true);
  setClipboard(bare, true);
  typeSites(bare, "a.com");
  setLogin(bare, true);
  setLook(bare, 2);
  EXPECT_FALSE(bare.notify);
  EXPECT_FALSE(bare.clip);
  EXPECT_EQ(bare.sites, "");
  EXPECT_FALSE(bare.login);
  EXPECT_EQ(bare.look, 0);
  EXPECT_EQ(bare.err, "");
  // Segments outside the controls change nothing.
  setLook(page, 3);
  // Position 3 is one past the last of the three segments 0 to 2, and -1 below is one before the
  // first.
  setLang(page, 3);
  setProxy(page, -1);
  EXPECT_EQ(prefs.appearance, "system");
  EXPECT_EQ(prefs.language, "");
  EXPECT_EQ(Writes(), 0);
}

}  // namespace
}  // namespace wendloft::settings
