/*
 * Loads the settings window's QML into a QQuickView, finds its elements by key and sends them
 * mouse and key events through Qt's event handling. OpenWindow makes the view and the bridge that
 * carries the page, so it has to come before any lookup, click or Settle, and none of these may
 * follow Close. The Click overloads wait for a frame before they aim, while ClickCentre aims at
 * once. For the recorded variant, settings are stored in the demo client behind the recording, and
 * the window's writes are then counted from the recording's list of calls.
 */
#include "gui/settings/window_fixture.h"

#include <QPointF>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <utility>

#include "gui/components/toasts.h"
#include "gui/testing/items.h"
#include "i18n/i18n.h"

namespace wendloft::settings::windowtest {

using guitest::FindItem;

std::string Text(QQuickItem* item) {
  return item == nullptr ? std::string("<none>") : item->property("text").toString().toStdString();
}

bool Shown(QQuickItem* item) {
  for (QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
    if (!i->isVisible()) return false;
  }
  // A null item skips the loop and gives false here, so a lookup's result can be passed in
  // unchecked.
  return item != nullptr;
}

// The tests compare English texts, so the language is set before a window exists.
WindowFixture::WindowFixture(Search search) : search_(search) { i18n::SetLanguage("en"); }

void WindowFixture::TearDown() { Close(); }

void WindowFixture::OpenWindow(Page page, QSize size, bool activate) {
  view_ = std::make_unique<QQuickView>();
  view_->engine()->addImportPath("qrc:/qt/qml");
  view_->setResizeMode(QQuickView::SizeRootObjectToView);
  // The view is the bridge's parent and deletes it, so bridge_ is valid only as long as view_ is.
  bridge_ = new SettingsBridge(std::move(page), view_.get());
  // setSource creates the root object, so its page property has to be given before that.
  view_->setInitialProperties({{"page", QVariant::fromValue<QObject*>(bridge_)}});
  view_->setSource(QUrl("qrc:/qt/qml/Wendloft/Settings/SettingsWindow.qml"));
  ASSERT_EQ(view_->status(), QQuickView::Ready);
  view_->resize(size);
  view_->show();
  if (activate) view_->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
}

void WindowFixture::Close() {
  view_.reset();
  guitest::WaitFor([] { return true; });
}

QQuickItem* WindowFixture::Item(const QString& key) {
  return FindItem(search_ == Search::Root ? view_->rootObject() : view_->contentItem(), key);
}

QQuickItem* WindowFixture::Item(QQuickItem* in, const QString& key) { return in ? FindItem(in, key) : nullptr; }

void WindowFixture::Settle() {
  // The spy listens before the frame is asked for, so that frame cannot be missed. update() asks
  // for one even when nothing changed; otherwise the wait could run out.
  QSignalSpy drawn(view_.get(), &QQuickWindow::frameSwapped);
  view_->update();
  EXPECT_TRUE(drawn.wait(10000));
}

void WindowFixture::ClickCentre(QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, at.toPoint());
}

void WindowFixture::Click(QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  // ClickCentre reads the position after this frame, so a row that has just moved is hit at its
  // new place.
  Settle();
  ASSERT_TRUE(Shown(item));
  ClickCentre(item);
}

void WindowFixture::Click(const QString& key) {
  QQuickItem* item = Item(key);
  ASSERT_NE(item, nullptr) << key.toStdString();
  Settle();
  ASSERT_TRUE(Shown(item)) << key.toStdString();
  ClickCentre(item);
}

void WindowFixture::ScrollTo(QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  auto* scroll = Item("pane-scroll");
  ASSERT_NE(scroll, nullptr);
  auto* content = scroll->property("contentItem").value<QQuickItem*>();
  const QPointF inContent = item->mapToItem(content, QPointF(0, 0));
  const double most = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
  // Puts the item a third of the way down, within the scroll range. With a content height of 1500
  // and a view of 600, most is 900: an item at 1000 scrolls to 800, one at 100 to 0 and one at
  // 1400 to 900.
  scroll->setProperty("contentY", std::clamp(inContent.y() - scroll->height() / 3, 0.0, most));
}

void WindowFixture::Keys(const QString& text) {
  for (QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
}

bool WindowFixture::Checked(const std::string& key) {
  QQuickItem* item = Item(key);
  return item != nullptr && item->property("checked").toBool();
}

double WindowFixture::SceneX(const std::string& key) {
  QQuickItem* item = Item(key);
  return item ? item->mapToScene(QPointF(0, 0)).x() : -1;
}

double WindowFixture::SceneY(const std::string& key) {
  QQuickItem* item = Item(key);
  return item ? item->mapToScene(QPointF(0, 0)).y() : -1;
}

QStringList WindowFixture::Toasts() { return components::ToastQueue::of(*view_->engine())->texts(); }

void RecordedWindowFixture::Record(const std::function<void(config::Settings&)>& change) {
  config::Settings s = demo_->Settings();
  if (change) change(s);
  // Written to demo_ directly, past the recording in front of it.
  ASSERT_FALSE(demo_->SetSettings(s));
  node_->Clear();
}

int RecordedWindowFixture::Writes() {
  int n = 0;
  for (const auto& op : node_->Ops()) n += op == "SetSettings" ? 1 : 0;
  return n;
}

}  // namespace wendloft::settings::windowtest
