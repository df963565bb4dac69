// The resource panel drawn offscreen beside a stand-in page, over scripted snapshots: its
// rows, filter, ticks, footer, empty state and page hint, found by key and driven with
// QTest, with sends going to a recording client around the demo client.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "gui/browserwin/bridge.h"
#include "gui/browserwin/fake_client.h"
#include "gui/browserwin/fakes.h"
#include "gui/browserwin/panel_samples.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {
namespace {

using guitest::FindItem;
using guitest::WaitFor;

constexpr const char* k1080 = "https://cdn.example-media.com/films/northern-lights-1080p.mp4";

class PanelView : public ::testing::Test {
 protected:
  void load(const char* screen) {
    i18n::SetLanguage("en");
    auto view = harness_.Load(*guitest::FindScreen(screen), false);
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    b_ = qobject_cast<WindowBridge*>(root()->property("window").value<QObject*>());
    ASSERT_NE(b_, nullptr);
    client_ = std::make_shared<fake::Recorder>(*harness_.clock());
    w().Client = client_;
    w().Cookies = std::make_shared<fake::Jar>();
    host_ = static_cast<fake::Host*>(w().Host);
  }
  void TearDown() override { view_.reset(); }

  Window& w() { return b_->window(); }
  QQuickItem* root() { return view_->rootObject(); }
  QQuickItem* item(const QString& key, QQuickItem* under = nullptr) {
    QQuickItem* i = FindItem(under ? under : root(), key);
    EXPECT_NE(i, nullptr) << key.toStdString();
    return i;
  }
  std::string text(const QString& key, QQuickItem* under = nullptr) {
    QQuickItem* i = item(key, under);
    return i ? i->property("text").toString().toStdString() : std::string("?");
  }
  void click(QQuickItem* i) {
    ASSERT_NE(i, nullptr);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
  }
  void type(const std::string& s) {
    click(item("filter"));
    ASSERT_TRUE(WaitFor([&] { return item("filter")->hasActiveFocus(); }));
    for (char c : s) QTest::keyClick(view_.get(), c);
  }
  void snapshot(browser::Snapshot s) {
    w().SetSnapshot(std::move(s));
    b_->redraw();
  }
  // The rows as shown: "#Kind n" for a title, the name (with " [Link]" for a weak link and
  // " [x]" when ticked) for a resource.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (int i = 0;; i++) {
      QQuickItem* r = FindItem(root(), "row" + QString::number(i));
      if (r == nullptr) break;
      QQuickItem* kind = FindItem(r, "kind");
      if (kind != nullptr && kind->isVisible()) {
        out.push_back("#" + kind->property("text").toString().toStdString() + " " + text("count", r));
        continue;
      }
      std::string line = text("name", r);
      if (FindItem(r, "weak")->isVisible()) line += " [Link]";
      if (FindItem(r, "on")->property("checked").toBool()) line += " [x]";
      out.push_back(line);
    }
    return out;
  }
  std::string row(std::size_t i) {
    auto r = rows();
    return i < r.size() ? r[i] : std::string("(none)");
  }
  // The resource row of a name.
  QQuickItem* rowOf(const std::string& name) {
    for (int i = 0;; i++) {
      QQuickItem* r = FindItem(root(), "row" + QString::number(i));
      if (r == nullptr) return nullptr;
      QQuickItem* n = FindItem(r, "name");
      if (n != nullptr && n->isVisible() && n->property("text").toString().toStdString() == name) return r;
    }
  }
  bool disabled(const char* key) { return item(key)->property("disabled").toBool(); }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (int i = 0;; i++) {
      QQuickItem* t = FindItem(root(), "toast" + QString::number(i));
      if (t == nullptr) return out;
      out.push_back(text("text", t));
    }
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  WindowBridge* b_ = nullptr;
  std::shared_ptr<fake::Recorder> client_;
  fake::Host* host_ = nullptr;
};

TEST_F(PanelView, AnEmptySnapshotShowsTheEmptyStateAndNothingElse) {
  load("browser-panel-empty");
  EXPECT_TRUE(item("empty")->isVisible());
  EXPECT_EQ(text("empty-title"), "No resources found yet");
  EXPECT_EQ(text("empty-body"), i18n::T("browser.empty.body"));
  EXPECT_GT(item("empty-body")->height(), 0);
  EXPECT_EQ(text("found"), "");
  EXPECT_FALSE(item("footer")->isVisible());
  EXPECT_FALSE(item("resources")->isVisible());

  // Resources come: the list and the footer, laid out across the panel.
  snapshot(PanelSnapshot());
  EXPECT_FALSE(item("empty")->isVisible());
  EXPECT_EQ(text("found"), "7 found") << "the embedded page is not counted";
  ASSERT_TRUE(item("footer")->isVisible());
  EXPECT_TRUE(WaitFor([&] { return item("footer")->width() > 300; })) << item("footer")->width();
  EXPECT_GT(item("found")->mapToScene({0, 0}).x(), item("title")->mapToScene({0, 0}).x() + 100);
}

TEST_F(PanelView, WeakLinksComeLastAndSelectAllLeavesThemOut) {
  load("browser-panel");
  const std::vector<std::string> shown = {"#Video 3",
                                          "northern-lights-1080p.mp4 [x]",
                                          "northern-lights-720p.webm",
                                          "northern-lights.mp4 [Link]",
                                          "#Images 3",
                                          "northern-lights.jpg [x]",
                                          "aurora-over-the-fjord.webp",
                                          "img.example-media.com",
                                          "#Streams 1",
                                          "master.m3u8"};
  EXPECT_EQ(rows(), shown);
  EXPECT_EQ(text("download"), "Download Selected (2)");

  click(item("none"));
  EXPECT_TRUE(w().selected().empty());
  EXPECT_TRUE(disabled("none"));
  EXPECT_TRUE(disabled("download"));
  EXPECT_EQ(text("download"), "Download Selected (0)");

  click(item("all"));
  EXPECT_EQ(text("download"), "Download Selected (6)");
  EXPECT_FALSE(w().selected().contains("https://media.example.com/trailers/northern-lights.mp4"));
  // A weak link can be ticked by hand.
  click(item("on", rowOf("northern-lights.mp4")));
  EXPECT_EQ(text("download"), "Download Selected (7)");
  click(item("on", rowOf("northern-lights.mp4")));
  EXPECT_EQ(text("download"), "Download Selected (6)");
}

TEST_F(PanelView, TheFilterKeepsWhatHoldsEveryWord) {
  load("browser-panel");
  type("mp4 CDN");
  EXPECT_EQ(rows(), (std::vector<std::string>{"#Video 1", "northern-lights-1080p.mp4 [x]"}));
  EXPECT_EQ(text("found"), "7 found");
  EXPECT_EQ(text("download"), "Download Selected (1)") << "the hidden poster's tick is not counted";

  click(item("filter-clear"));
  EXPECT_EQ(w().filter, "");
  EXPECT_FALSE(item("filter-clear")->isVisible());
  EXPECT_TRUE(WaitFor([&] { return rows().size() == 10u; })) << rows().size();

  type("zzz");
  EXPECT_EQ(text("empty-title"), "Nothing matches \u201czzz\u201d");
  EXPECT_EQ(text("empty-body"), "");
  EXPECT_FALSE(item("footer")->isVisible());
  EXPECT_EQ(text("found"), "7 found");

  w().filter = "   ";
  b_->redraw();
  EXPECT_TRUE(WaitFor([&] { return rows().size() == 10u; })) << "blanks filter nothing";
}

TEST_F(PanelView, AHiddenTickIsNeitherCountedNorSentAndClearTakesItToo) {
  load("browser-panel");
  type("mp4");
  EXPECT_EQ(rows(), (std::vector<std::string>{"#Video 2", "northern-lights-1080p.mp4 [x]", "northern-lights.mp4 [Link]"}));
  EXPECT_EQ(text("download"), "Download Selected (1)");
  click(item("download"));
  ASSERT_EQ(client_->submitted().size(), 1u);
  EXPECT_EQ(client_->submitted()[0].Input, k1080);
  EXPECT_EQ(w().selected().size(), 2u) << "ticks stay after sending";

  // The toast's button shows the Downloads page.
  ASSERT_TRUE(WaitFor([&] { return toasts() == std::vector<std::string>{"Handed to Wendloft"}; }));
  QQuickItem* action = item("action", item("toast0"));
  ASSERT_TRUE(action->isVisible());
  EXPECT_EQ(text("action-text", action), "View");
  click(action);
  EXPECT_EQ(host_->calls, std::vector<std::string>{"downloads"});
  ASSERT_TRUE(WaitFor([&] { return toasts().empty(); }));

  click(item("none"));
  EXPECT_TRUE(w().selected().empty()) << "the hidden poster's tick goes too";
  click(item("filter-clear"));
  EXPECT_TRUE(WaitFor([&] { return row(5) == "northern-lights.jpg"; })) << row(5);
}

TEST_F(PanelView, TicksLastWhileThePageStays) {
  load("browser-panel");
  browser::Snapshot again = PanelSnapshot();
  again.Seq++;
  again.Resources.push_back({.URL = "https://cdn.example-media.com/films/extras.zip", .Kind = "archive", .Name = "extras.zip"});
  snapshot(again);
  EXPECT_EQ(text("download"), "Download Selected (2)");
  EXPECT_EQ(row(1), "northern-lights-1080p.mp4 [x]");

  browser::Snapshot other = PanelSnapshot();
  other.PageURL = "https://media.example.com/films/midnight-sun";
  snapshot(other);
  EXPECT_TRUE(w().selected().empty());
  EXPECT_EQ(row(1), "northern-lights-1080p.mp4");
  EXPECT_TRUE(disabled("download"));
}

TEST_F(PanelView, ARowDownloadsOrCopiesItsResource) {
  load("browser-panel");
  EXPECT_EQ(text("note", rowOf("northern-lights.jpg")), "img.example-media.com \u00b7 245 KB");
  EXPECT_EQ(text("note", rowOf("img.example-media.com")), "img.example-media.com") << "no name: the host, twice";

  click(item("dl", rowOf("master.m3u8")));
  ASSERT_EQ(client_->submitted().size(), 1u);
  EXPECT_EQ(client_->submitted()[0].Input, "https://stream.example-media.com/live/northern-lights/master.m3u8");
  EXPECT_EQ(client_->submitted()[0].Handler, "builtin/stream");

  click(item("copy", rowOf("aurora-over-the-fjord.webp")));
  EXPECT_EQ(host_->calls.back(), "copy https://img.example-media.com/stills/aurora-over-the-fjord.webp");
  ASSERT_TRUE(WaitFor([&] {
    auto t = toasts();
    return !t.empty() && t.back() == "Link copied";
  }));
}

TEST_F(PanelView, ThePageHintOffersThePagesAddress) {
  load("browser-panel-empty");
  struct Case {
    std::string name, page;
    bool mse;
    int crossOrigin;
    bool hint;
  };
  for (const Case& c : std::vector<Case>{{"nothing hidden", kPanelPage, false, 0, false},
                                         {"media-source buffers", kPanelPage, true, 0, true},
                                         {"cross-origin frames", kPanelPage, false, 2, true},
                                         {"a page that cannot be downloaded", "about:blank", true, 2, false}}) {
    browser::Snapshot s{.PageURL = c.page, .Seq = 3};
    if (c.mse) s.Info.MSE = {"video/mp4"};
    s.Info.CrossOriginFrames = c.crossOrigin;
    snapshot(s);
    EXPECT_EQ(item("hint")->isVisible(), c.hint) << c.name;
    EXPECT_TRUE(item("empty")->isVisible()) << c.name;
  }
  snapshot({.PageURL = kPanelPage, .Seq = 4, .Info = {.MSE = {"video/mp4"}}});
  click(item("page"));
  ASSERT_EQ(client_->submitted().size(), 1u);
  EXPECT_EQ(client_->submitted()[0].Input, kPanelPage);
  EXPECT_FALSE(client_->submitted()[0].Header.contains("Referer"));
}

}  // namespace
}  // namespace wendloft::browserwin
