// The add window's panel over a real node in a temporary data folder: a link typed into the
// field and Enter give a task that downloads its file from a loopback HTTP server.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

// Drives the add window over a real node, from typed keys and clicks through the bridge and the
// model to files on disk. Both tests build the layers in the same order: file server, node, model,
// bridge, view. They take them down from the view outward and close the node last, so the QML
// never outlives the objects it reads. Model state that follows from input is checked at once,
// while downloads, window exposure and focus are waited for.
TEST(PanelOverNode, ATypedLinkAndEnterGiveATaskThatCompletes) {
  i18n::SetLanguage("en");
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  const auto body = wendloft::testing::Body::Generated(3, 200000);
  files.Serve("/files/atlas.tar.gz", {.body = body});

  // The data and download folders both sit under the temporary folder, and the tasks here need
  // nothing but HTTP from the loopback server.
  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "add node",
                                             .NoBT = true});
  ASSERT_TRUE(opened) << opened.error().Text();
  // The test keeps its own pointer past the inner block, because Close runs after the model, the
  // bridge and the view are gone.
  std::shared_ptr<core::Core> node = std::move(*opened);
  {
    auto m = bridge::Start(node);
    bridge::ModelBridge vm(*m);
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath("qrc:/qt/qml");
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // The import path and the bridge must both be in the engine before setSource, which resolves
    // imports and evaluates bindings while it loads.
    vm.Attach(*view->engine());
    view->setSource(QUrl("qrc:/qt/qml/Wendloft/Panels/Add/AddWindow.qml"));
    // A qrc source loads synchronously, so the status is already final here and rootObject can be
    // used below.
    ASSERT_EQ(view->status(), QQuickView::Ready);
    view->resize(640, 300);
    view->show();
    view->requestActivate();
    vm.Watch();
    ASSERT_TRUE(WaitFor([&] { return view->isExposed(); }));
    m->OpenAdd();
    // OpenAdd was called on the model, not through the QML, so the test signals the change itself.
    vm.changed();
    QQuickItem* url = guitest::FindItem(view->rootObject(), "url");
    ASSERT_NE(url, nullptr);
    // Key clicks go to the window's focus item; characters sent before the field has focus would
    // be lost.
    ASSERT_TRUE(WaitFor([&] { return url->hasActiveFocus(); }));

    const std::string link = files.URL("/files/atlas.tar.gz");
    for (char c : link) QTest::keyClick(view.get(), c);
    // No wait comes between the last key and this check: each key must have reached the model by
    // the time keyClick returns.
    EXPECT_EQ(m->Draft, link);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_FALSE(m->Adding);
    ASSERT_EQ(m->Tasks.size(), 1u);
    const std::string id = m->Tasks.front().ID;
    EXPECT_TRUE(WaitFor([&] { return m->Task(id).first.Status == model::kStatusCompleted; }))
        << m->Task(id).first.Status;
    EXPECT_EQ(m->Task(id).first.Size, static_cast<std::int64_t>(body.Bytes().size()));
    view.reset();
  }
  EXPECT_FALSE(node->Close());
  i18n::SetLanguage("");
}

// Clicks the centre of the item in scene coordinates: one of 80 by 28 is hit at its own (40, 14).
// A null item fails the test but returns only from this helper.
void Click(QQuickView& view, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}

TEST(PanelOverNode, ABatchWithItsOwnFolderLandsInOneDatedFolder) {
  i18n::SetLanguage("en");
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  const auto first = wendloft::testing::Body::Generated(5, 120000);
  const auto second = wendloft::testing::Body::Generated(6, 80000);
  files.Serve("/files/maps.zip", {.body = first});
  files.Serve("/files/notes.pdf", {.body = second});

  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "add node",
                                             .NoBT = true});
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<core::Core> node = std::move(*opened);
  {
    auto m = bridge::Start(node);
    bridge::ModelBridge vm(*m);
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath("qrc:/qt/qml");
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    vm.Attach(*view->engine());
    view->setSource(QUrl("qrc:/qt/qml/Wendloft/Panels/Add/AddWindow.qml"));
    ASSERT_EQ(view->status(), QQuickView::Ready);
    view->resize(640, 640);
    view->show();
    view->requestActivate();
    vm.Watch();
    ASSERT_TRUE(WaitFor([&] { return view->isExposed(); }));
    m->OpenAddWith(files.URL("/files/maps.zip") + "\n" + files.URL("/files/notes.pdf"));
    vm.changed();
    QQuickItem* add = guitest::FindItem(view->rootObject(), "batch-add");
    ASSERT_NE(add, nullptr);
    // A disabled button ignores the click, so the links must have been read into the batch first.
    ASSERT_TRUE(WaitFor([&] { return add->isVisible() && add->isEnabled(); }));
    Click(*view, guitest::FindItem(view->rootObject(), "batch-folder"));
    // Stops here if the click missed, since the folder checks below mean nothing without this
    // setting.
    ASSERT_TRUE(m->BatchFolder);
    Click(*view, add);
    EXPECT_FALSE(m->Adding);
    ASSERT_EQ(m->Tasks.size(), 2u);

    std::vector<std::string> ids;
    for (const model::Task& t : m->Tasks) ids.push_back(t.ID);  // refreshes replace the list
    // A set merges equal parents: two files in one folder leave one entry, a folder for each link
    // would leave two.
    std::set<std::filesystem::path> folders;
    for (const std::string& id : ids) {
      ASSERT_TRUE(WaitFor([&] { return m->Task(id).first.Status == model::kStatusCompleted; }))
          << m->Task(id).first.Status;
      const std::filesystem::path path = m->Task(id).first.Path;
      EXPECT_TRUE(std::filesystem::exists(path)) << path;
      folders.insert(path.parent_path());
    }
    ASSERT_EQ(folders.size(), 1u);
    const std::filesystem::path folder = *folders.begin();
    EXPECT_EQ(folder.parent_path(), dir.Join("downloads"));
    // The whole name must match, so a suffix after the seconds fails. "Batch 2031-04-09 16.05.30"
    // passes; only the digits' places are checked, not the time they give.
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex(R"(Batch \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2})")))
        << folder;
    view.reset();
  }
  EXPECT_FALSE(node->Close());
  i18n::SetLanguage("");
}

}  // namespace
}  // namespace wendloft::panels
