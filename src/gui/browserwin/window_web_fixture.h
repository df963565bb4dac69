// The real browser window's test fixture: one set of identity web sessions for the run, the
// loopback sites, a QML engine with the window's modules, and a launcher over them. Items are
// found by key; evaluations and waits are bounded.
#pragma once

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>

#include "browser/profiles.h"
#include "browser/sessions.h"
#include "browser/testing/web_page.h"
#include "browser/testing/web_sites.h"
#include "gui/browserwin/fakes.h"
#include "gui/browserwin/launcher.h"
#include "gui/browserwin/session.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"
#include "testing/deadline.h"
#include "testing/temp_dir.h"

namespace wendloft::browserwin {

// The item of a key under root, depth first.
inline QQuickItem* findItem(QQuickItem* root, const QString& key) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == key) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItem(child, key)) return found;
  return nullptr;
}

class WindowWebTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ::wendloft::testing::TempDir();
    auto s = browser::Sessions::Open(dir_->Join("storage").string(), dir_->Join("cache").string());
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    sessions_ = std::move(*s);
  }
  static void TearDownTestSuite() {
    sessions_.reset();
    delete dir_;
  }

  void SetUp() override {
    i18n::SetLanguage("en");
    auto sites = browsertest::WebSites::Start();
    ASSERT_TRUE(sites.has_value()) << sites.error().Text();
    sites_ = std::move(*sites);
    ASSERT_NE(sessions_, nullptr);
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath("qrc:/qt/qml");
    theme::ThemeBridge::of(*engine_);
    profiles_ = browser::NewProfiles({}, nullptr, nullptr);
    launcher_ = std::make_unique<Launcher>();
    launcher_->Host = &host_;
    launcher_->Prefs = &prefs_;
    launcher_->Profiles = profiles_;
    launcher_->Sessions = sessions_;
    launcher_->Engine = engine_.get();
  }
  void TearDown() override {
    launcher_.reset();
    browsertest::TestPage::WaitUntil([] { return false; }, std::chrono::milliseconds(200));  // deferred deletes
    engine_.reset();
  }

  Session& session() { return *launcher_->current(); }
  std::string pageURL() { return session().page() ? session().page()->URL() : std::string(); }
  int loads() { return launcher_->current() ? session().loads() : 0; }
  // Whether a load of the address ends after the given count of ended loads.
  bool loadedAfter(int before, const std::string& url) {
    return browsertest::TestPage::WaitUntil([&] {
      return launcher_->current() && session().loads() > before && pageURL() == url && !session().page()->IsLoading();
    });
  }
  // The script's value in the page; null when it fails.
  base::Json eval(const std::string& script) {
    return browsertest::OffUI([&]() -> base::Json {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), browsertest::kWebWait);
      auto r = session().page()->EvalContext(ctx, script);
      cancel();
      return r ? *r : base::Json();
    });
  }
  // The script's text in the page; "?" when it gives none.
  std::string evalText(const std::string& script) {
    base::Json j = eval(script);
    return j.is_string() ? j.get<std::string>() : std::string("?");
  }
  void open(const std::string& url) {
    launcher_->Open(url);
    ASSERT_NE(launcher_->current(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher_->window()));
  }

  ::wendloft::testing::Deadline deadline_{6 * browsertest::kWebWait};
  static inline ::wendloft::testing::TempDir* dir_ = nullptr;
  static inline std::shared_ptr<browser::Sessions> sessions_;
  std::unique_ptr<browsertest::WebSites> sites_;
  std::unique_ptr<QQmlEngine> engine_;
  std::shared_ptr<browser::Profiles> profiles_;
  fake::Host host_;
  fake::Prefs prefs_;
  std::unique_ptr<Launcher> launcher_;
};

}  // namespace wendloft::browserwin
