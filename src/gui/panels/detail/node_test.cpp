// The drawer over a real node in a temporary data folder: a file downloaded from a loopback
// HTTP server shows as complete, with the proxy row that the settings' rule for its host gives.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>
#include <string>

#include "base/context.h"
#include "core/node.h"
#include "gui/bridge/model_bridge.h"
#include "gui/testing/items.h"
#include "i18n/i18n.h"
#include "model/task.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::panels {
namespace {

using guitest::WaitFor;

// A missing row, a missing "value" child and an empty text read alike as "", so a WaitFor can poll
// this before the row exists.
std::string Value(QQuickItem* root, const QString& row) {
  QQuickItem* r = guitest::FindItem(root, row);
  QQuickItem* v = r ? guitest::FindItem(r, "value") : nullptr;
  return v ? v->property("text").toString().toStdString() : "";
}

TEST(DrawerOverNode, AFinishedDownloadIsCompleteAndNamesTheRuleThatSetItsProxy) {
  i18n::SetLanguage("en");
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  const auto body = wendloft::testing::Body::Generated(4, 150000);
  files.Serve("/files/atlas.tar.gz", {.body = body});

  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "drawer node",
                                             .NoBT = true});
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<core::Core> node = std::move(*opened);
  // The settings are read, changed in one field and written back, so the other fields keep their
  // current values. The rule goes in before the download is added, so it is already there when the
  // proxy for the loopback host is chosen.
  config::Settings s = node->Settings();
  s.ProxyRules = {{.Domain = "127.0.0.1", .Proxy = {.Mode = "none"}}};
  ASSERT_FALSE(node->SetSettings(s));
  {
    // This inner scope ends before node->Close(), so the view and the bridge that use the node are
    // gone by then.
    auto m = bridge::Start(node);
    bridge::ModelBridge vm(*m);
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath("qrc:/qt/qml");
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    vm.Attach(*view->engine());
    // The engine has its import path and the bridge before this call. A qrc source loads
    // synchronously, which is why the status can be checked on the next line without a wait.
    view->setSource(QUrl("qrc:/qt/qml/Wendloft/Panels/Detail/Detail.qml"));
    ASSERT_EQ(view->status(), QQuickView::Ready);
    view->resize(1200, 1400);
    view->show();
    vm.Watch();
    ASSERT_TRUE(WaitFor([&] { return view->isExposed(); }));

    auto added = node->Add(base::Background(), files.URL("/files/atlas.tar.gz"), "builtin/direct");
    ASSERT_TRUE(added) << added.error().Text();
    const std::string id = added->ID;
    ASSERT_TRUE(WaitFor([&] { return m->Task(id).first.Status == model::kStatusCompleted; }))
        << m->Task(id).first.Status;
    // The model is written directly, so the bridge has to be told through changed() before the
    // drawer can follow. The id is set after the download has completed, so the drawer opens on a
    // finished task.
    m->Detail = id;
    vm.changed();
    QQuickItem* root = view->rootObject();
    // Once this row has its final text the drawer is filled, and the rows below are read without
    // waiting.
    ASSERT_TRUE(WaitFor([&] { return Value(root, "info-check") == "Complete, as on the server"; }))
        << Value(root, "info-check");
    EXPECT_EQ(Value(root, "info-proxy"), "Direct (rule for 127.0.0.1)");
    QQuickItem* percent = guitest::FindItem(root, "percent");
    ASSERT_NE(percent, nullptr);
    EXPECT_EQ(percent->property("text").toString(), "100");
    EXPECT_NE(guitest::FindItem(root, "open"), nullptr);
    // The view goes while vm and m still exist. Its place as the last of the three declarations
    // gives the same order when an ASSERT leaves the scope early.
    view.reset();
  }
  EXPECT_FALSE(node->Close());
  i18n::SetLanguage("");
}

}  // namespace
}  // namespace wendloft::panels
