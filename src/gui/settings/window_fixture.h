// The settings window for its QTest files: SettingsWindow.qml in a view over a page, its
// elements found, clicked and typed into by their keys.
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "client/demo/demo.h"
#include "config/settings.h"
#include "gui/settings/bridge.h"
#include "gui/viewmodel/recording_test.h"
#include "testing/fake_clock.h"

namespace wendloft::settings::windowtest {

// The item's text; "<none>" without an item.
std::string Text(QQuickItem* item);
// The item is there, and it and every item above it are visible.
bool Shown(QQuickItem* item);

// Where Item looks for a key: under the window's root object, or in the whole window, the
// popups' overlay included.
enum class Search { Root, Window };

// Opens the window and closes it again in TearDown, before the test's own members (the
// client and the services the page runs on) go.
class WindowFixture : public ::testing::Test {
 protected:
  explicit WindowFixture(Search search = Search::Window);
  void TearDown() override;

  // The window over the page, its bridge the view's as the desktop program makes it, sized
  // and shown; activate: it also takes the keyboard focus.
  void OpenWindow(Page page, QSize size, bool activate = false);
  // Drops the window and runs the events its going leaves.
  void Close();

  QQuickItem* Item(const QString& key);
  QQuickItem* Item(const char* key) { return Item(QString::fromUtf8(key)); }
  QQuickItem* Item(const std::string& key) { return Item(QString::fromStdString(key)); }
  QQuickItem* Item(QQuickItem* in, const QString& key);
  // Until the next frame is drawn: the positioners have laid out what changed.
  void Settle();
  // A click in the middle of the item, as it is now.
  void ClickCentre(QQuickItem* item);
  // Settles, then clicks the middle of the item, which must be shown.
  void Click(QQuickItem* item);
  void Click(const QString& key);
  // Scrolls the pane so that the item is in the window.
  void ScrollTo(QQuickItem* item);
  void Keys(const QString& text);
  bool Checked(const std::string& key);
  double SceneX(const std::string& key);
  double SceneY(const std::string& key);
  QStringList Toasts();

  std::unique_ptr<QQuickView> view_;
  SettingsBridge* bridge_ = nullptr;

 private:
  Search search_;
};

// The window over a recording client in front of the demo: the node's record is set up
// before the window opens and read back after, and its writes are counted.
class RecordedWindowFixture : public WindowFixture {
 protected:
  using WindowFixture::WindowFixture;

  // Stores the record as changed, then forgets the calls made so far.
  void Record(const std::function<void(config::Settings&)>& change);
  // The SetSettings calls since.
  int Writes();
  config::Settings Stored() { return demo_->Settings(); }

  testing::FakeClock clock_;
  std::shared_ptr<demo::Client> demo_ = std::make_shared<demo::Client>(clock_, 11);
  std::shared_ptr<viewmodel::Recording> node_ = std::make_shared<viewmodel::Recording>(demo_);
};

}  // namespace wendloft::settings::windowtest
