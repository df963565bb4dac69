// Page downloads taken from the real web engine: cancelled and reported with the page's
// address and cookies, or left to the engine when skipped or after the hook is removed.
#include <gtest/gtest.h>

#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser/capture.h"
#include "browser/store.h"
#include "browser/testing/web_page.h"
#include "browser/testing/web_sites.h"
#include "testing/deadline.h"

namespace wendloft::browser {
namespace {

using browsertest::kWebWait;
using browsertest::TestPage;
using browsertest::WebSites;

struct Received {
  std::mutex mu;
  std::vector<Capture> got;

  std::size_t size() {
    std::lock_guard lock(mu);
    return got.size();
  }
};

bool hasCookie(const CookieLister& store, const std::string& name) {
  auto all = store.List("");
  return all && std::any_of(all->begin(), all->end(), [&](const QNetworkCookie& c) { return c.name().toStdString() == name; });
}

TEST(CaptureWeb, ADownloadIsCancelledAndReportedOnceUnlessSkipped) {
  testing::Deadline deadline(6 * kWebWait);
  auto sites = WebSites::Start();
  ASSERT_TRUE(sites.has_value()) << sites.error().Text();
  WebSites& web = **sites;

  TestPage page;
  auto store = std::make_shared<Data>(SessionOf(page.Page()->profile()));
  auto received = std::make_shared<Received>();
  bool skip = false;
  auto remove = CaptureWith(page.Page(), {.Cookies = store, .Skip = [&skip](const std::string&) { return skip; }},
                            [received](Capture c) {
                              std::lock_guard lock(received->mu);
                              received->got.push_back(std::move(c));
                            });
  // Connected after the capture: sees each download as the capture left it.
  std::vector<QWebEngineDownloadRequest::DownloadState> states;
  QObject::connect(page.Page()->profile(), &QWebEngineProfile::downloadRequested, page.Page(),
                   [&states](QWebEngineDownloadRequest* d) { states.push_back(d->state()); });
  auto startDownload = [&] {
    const std::size_t before = states.size();
    auto r = page.Eval("location.href = '" + std::string(WebSites::kDownloadPath) + "'; true");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_TRUE(TestPage::WaitUntil([&] { return states.size() > before; })) << "no download started";
  };

  // The storage page sets the cookie "left=1" for the site.
  ASSERT_TRUE(page.Load(web.A(WebSites::kStoragePage)));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return hasCookie(*store, "left"); }));

  startDownload();
  EXPECT_EQ(states.back(), QWebEngineDownloadRequest::DownloadCancelled);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return received->size() == 1; }));
  {
    std::lock_guard lock(received->mu);
    const Capture& c = received->got[0];
    EXPECT_EQ(c.URL, web.A(WebSites::kDownloadPath));
    EXPECT_EQ(c.Name, WebSites::kDownloadName);
    EXPECT_EQ(c.Referer, web.A(WebSites::kStoragePage));
    EXPECT_EQ(c.UserAgent, page.Page()->profile()->httpUserAgent().toStdString());
    ASSERT_EQ(c.Cookies.size(), 1u);
    EXPECT_EQ(c.Cookies[0].Name, "left");
    EXPECT_EQ(c.Submission().Header.at("Referer"), web.A(WebSites::kStoragePage));
  }

  // Skipped: the capture leaves the download as the engine made it and reports nothing.
  skip = true;
  startDownload();
  EXPECT_EQ(states.back(), QWebEngineDownloadRequest::DownloadRequested);

  // Removed: the same.
  skip = false;
  remove();
  startDownload();
  EXPECT_EQ(states.back(), QWebEngineDownloadRequest::DownloadRequested);

  ASSERT_TRUE(page.Load(web.A(WebSites::kSniffPage)));
  EXPECT_EQ(received->size(), 1u) << "reported once";
}

}  // namespace
}  // namespace wendloft::browser
