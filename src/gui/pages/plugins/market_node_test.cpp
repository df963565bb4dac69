// The Plugin Market tab in the window's frame over a real node, its official index on a
// loopback HTTPS server: an index that answers an error, or no server at all, shows the
// failure with "Try Again", and once the index is served, Try Again lists its plugins.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/node.h"
#include "core/plugins/catalog_client.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace wendloft::pages::plugins {
namespace {

using guitest::WaitFor;

// Shared by the server's route and the URL given to the node; the two have to agree for a request
// to reach the handler.
constexpr char kIndexPath[] = "/ext/index.json";
constexpr char kLead[] = "Could not read the list of official plugins: ";

// A small index of two script plugins, both in the media category so that a category chip has
// something to count. The digest is one letter repeated 64 times and the test server has no
// packages, which is enough because the tests list the plugins and do not install them.
std::string IndexText() {
  nlohmann::json list = nlohmann::json::array();
  for (const char* id : {"official.alpha", "official.beta"}) {
    list.push_back({{"id", id},
                    {"version", "1.0.0"},
                    {"kind", "script"},
                    {"url", std::string("pkgs/") + id + ".wendext"},
                    {"sha256", std::string(64, 'a')},
                    {"size", 1000},
                    {"category", "media"},
                    {"name", {{"en", std::string("Name of ") + id}}}});
  }
  return nlohmann::json{{"schema", 1}, {"generatedAt", "2026-03-01T00:00:00Z"}, {"plugins", list}}.dump();
}

// Runs a real node and the market screen against a server under a test CA. SetUp prepares the CA,
// a test starts its server and calls Open with the index address, and TearDown takes view and node
// down again.
class MarketOverNode : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage("en");
    auto ca = wendloft::testing::TestCA::New();
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = std::move(*ca);
  }
  void TearDown() override {
    // The view goes first because its client is the node, which must not be closed under a live
    // screen. node_ is still null when Open failed early, and a result of Close that tests true is
    // an error.
    view_.reset();
    if (node_) {
      EXPECT_FALSE(node_->Close());
    }
    i18n::SetLanguage("");
  }

  // A node whose official index lives at the address, and the market tab over it.
  void Open(const std::string& index) {
    // Data, downloads and secrets stay in the temporary directory or in memory, and the catalog
    // client gets the test CA's file so that it accepts the loopback server's certificate.
    auto opened = core::Open(core::NodeOptions{.Dir = dir_.Join("data").string(),
                                               .SaveDir = dir_.Join("downloads").string(),
                                               .Secrets = secret::NewMemory(),
                                               .NodeName = "market node",
                                               .NoBT = true,
                                               .CatalogURL = index,
                                               .CatalogClient = wendloft::plugins::newCatalogClient(
                                                   {.CAFile = ca_->CAFile().string()})});
    ASSERT_TRUE(opened) << opened.error().Text();
    node_ = std::move(*opened);
    // Puts the node in place of the demo client the harness passes in, which is ignored. It has to
    // be set before Load.
    harness_.wrap = [node = node_](std::shared_ptr<demo::Client>) -> std::shared_ptr<client::Client> { return node; };
    const guitest::Screen* found = guitest::FindScreen("plugins-market");
    ASSERT_NE(found, nullptr);
    guitest::Screen screen = *found;
    screen.shown = nullptr;  // the chips need entries, which the node may not have
    auto view = harness_.Load(screen, false);
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
  }
  QQuickItem* Find(const QString& name) { return guitest::FindItem(view_->contentItem(), name); }
  // Waits, as the catalog can arrive after the view is loaded; an item that exists but is hidden
  // does not count.
  bool Shows(const QString& name) {
    return WaitFor([&] {
      QQuickItem* item = Find(name);
      return item != nullptr && item->isVisible();
    });
  }
  std::string NoticeText(const QString& notice) {
    QQuickItem* box = Find(notice);
    QQuickItem* text = box ? guitest::FindItem(box, "text") : nullptr;
    return text ? text->property("text").toString().toStdString() : "<none>";
  }
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    (void)guitest::ScreenHarness::Grab(*view_);
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at);
  }
  // The failure with its retry, and no empty repository.
  void ExpectFailureShown() {
    ASSERT_TRUE(Shows("market-error")) << "the market shows: " << NoticeText("market-empty");
    // rfind from position 0 can match at the very start alone, so this checks that the notice
    // begins with the lead.
    EXPECT_EQ(NoticeText("market-error").rfind(kLead, 0), 0u) << NoticeText("market-error");
    QQuickItem* retry = Find("official-retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->property("text").toString().toStdString(), "Try Again");
    QQuickItem* empty = Find("market-empty");
    EXPECT_TRUE(empty == nullptr || !empty->isVisible());
  }

  // Members are destroyed from last to first, so the temporary directory outlives the node that
  // keeps its data there.
  wendloft::testing::TempDir dir_;
  std::unique_ptr<wendloft::testing::TestCA> ca_;
  std::shared_ptr<core::Core> node_;
  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(MarketOverNode, AnIndexAnsweringAnErrorShowsItAndTryAgainListsThePluginsOnceServed) {
  wendloft::testing::HttpServer index;
  ASSERT_FALSE(index.Start({.tls = ca_->Server()}));
  index.Handle(kIndexPath, [](const wendloft::testing::Request&) {
    return wendloft::testing::Reply{.status = 503, .body = "busy"};
  });
  // A fatal assertion inside a helper leaves just that helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(Open(index.URL(kIndexPath)));
  ASSERT_NO_FATAL_FAILURE(ExpectFailureShown());
  EXPECT_NE(NoticeText("market-error").find("503"), std::string::npos) << NoticeText("market-error");

  // Takes over from the 503 on the same path, so the retry can succeed with the same node and
  // address.
  index.Serve(kIndexPath, wendloft::testing::Resource{.body = wendloft::testing::Body::Fixed(IndexText()),
                                                       .content_type = "application/json"});
  Click(Find("official-retry"));
  ASSERT_TRUE(Shows("market-open-official.alpha")) << NoticeText("market-error");
  EXPECT_TRUE(Shows("market-open-official.beta"));
  EXPECT_TRUE(Shows("category-all"));
  QQuickItem* error = Find("market-error");
  EXPECT_TRUE(error == nullptr || !error->isVisible());
}

TEST_F(MarketOverNode, NoIndexServerAtAllShowsTheFailure) {
  std::string gone;
  {
    wendloft::testing::HttpServer index;
    ASSERT_FALSE(index.Start({.tls = ca_->Server()}));
    // The URL outlives its server, which is destroyed at the end of the block, so the node finds
    // nobody listening there.
    gone = index.URL(kIndexPath);
  }
  ASSERT_NO_FATAL_FAILURE(Open(gone));
  ASSERT_NO_FATAL_FAILURE(ExpectFailureShown());
}

}  // namespace
}  // namespace wendloft::pages::plugins
