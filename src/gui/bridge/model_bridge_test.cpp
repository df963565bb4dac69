/*
 * Tests the bridge between the view model and QML against a demo node on a fake clock. A change
 * travels from the node through the model's watch and Post to the bridge's lists and revision, and
 * the tests look at it at each of these places, once from real QML. Posted work runs only when
 * this thread handles events, so tests that depend on it use WaitFor or processEvents, while
 * setters and actions called here show their effect at once. The last tests cover the end of the
 * bridge's life and the screen harness.
 */
#include "gui/bridge/model_bridge.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/context.h"
#include "client/demo/demo.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "testing/fake_clock.h"

// Links in and registers the module's static plugin, without which the QML import of
// Wendloft.Bridge below would fail. It stands outside the namespace because the macro refers to a
// function defined at global scope.
Q_IMPORT_QML_PLUGIN(Wendloft_BridgePlugin)

namespace wendloft::bridge {
namespace {

using guitest::WaitFor;

// Every signal a list model sends, counted by kind.
struct ListSignals {
  // The connections capture this and have no context object to end them, so the model must send
  // nothing after the counter is gone.
  explicit ListSignals(QAbstractItemModel& m) {
    QObject::connect(&m, &QAbstractItemModel::modelAboutToBeReset, [this] { ++resets; });
    // A layout change counts as a reset, since it too means that the rows were not updated in
    // place.
    QObject::connect(&m, &QAbstractItemModel::layoutAboutToBeChanged, [this] { ++resets; });
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [this] { ++changed; });
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this] { ++inserted; });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this] { ++removed; });
  }
  int resets = 0, changed = 0, inserted = 0, removed = 0;
};

// The order of the members matters: each is built from those before it, and on the way out the
// bridge goes before the model whose Post it clears.
struct BridgeTest : ::testing::Test {
  testing::FakeClock clock{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}};
  std::shared_ptr<demo::Client> demo = demo::New(clock, 11);
  std::unique_ptr<viewmodel::Model> m = Start(demo);
  ModelBridge vm{*m};

  int row(listmodel::KeyedListModel& list, const QString& id, const char* role) {
    return list.get(list.indexOf(id)).value(role).toInt();
  }
};

TEST_F(BridgeTest, StartRefreshesOnceOverNoDesktop) {
  EXPECT_NE(dynamic_cast<viewmodel::NoDesktop*>(m->Desktop.get()), nullptr);
  EXPECT_EQ(m->Tasks.size(), demo->Tasks().size());
  EXPECT_TRUE(m->Post);
}

TEST_F(BridgeTest, AStepUpdatesRowsInPlace) {
  listmodel::KeyedListModel* all = vm.tasks(0, "");
  listmodel::KeyedListModel* active = vm.tasks(1, "");
  // In Warning mode the tester only logs what it finds wrong with the model, so the expectations
  // below carry the test.
  QAbstractItemModelTester tester(all, QAbstractItemModelTester::FailureReportingMode::Warning);
  ListSignals sig(*all);
  ListSignals activeSig(*active);
  const int rows = all->count();
  const auto before = all->get(all->indexOf("t1"));
  // Started after the counters and the first row were taken, so that what the watch brings is
  // counted from a known state.
  vm.Watch();

  // A second of simulated transfers: the rows change, none comes or goes.
  int rev = vm.revision();
  // The clock moves before the tick, which is handed the new time and works out the progress from
  // it.
  clock.Advance(std::chrono::seconds(1));
  demo->Tick(clock.Now());
  ASSERT_TRUE(WaitFor([&] { return vm.revision() > rev; }));
  EXPECT_GT(sig.changed, 0);
  EXPECT_EQ(sig.resets, 0);
  EXPECT_EQ(sig.inserted + sig.removed, 0);
  EXPECT_EQ(all->count(), rows);
  EXPECT_GT(all->get(all->indexOf("t1")).value("downloaded").toLongLong(), before.value("downloaded").toLongLong());
  // Growth alone could be a stale step; equality with the node shows that the row has caught up.
  EXPECT_EQ(all->get(all->indexOf("t1")).value("downloaded").toLongLong(), demo->Task("t1")->Downloaded);

  // Another step soon after goes through the throttle's timer.
  rev = vm.revision();
  clock.Advance(std::chrono::seconds(1));
  demo->Tick(clock.Now());
  ASSERT_TRUE(WaitFor([&] { return vm.revision() > rev; }));
  EXPECT_EQ(all->get(all->indexOf("t1")).value("downloaded").toLongLong(), demo->Task("t1")->Downloaded);

  // A task added, then one removed: rows go in and out.
  rev = vm.revision();
  auto added = demo->Add(base::Background(), "https://example.com/new.zip", "builtin/direct");
  ASSERT_TRUE(added.has_value());
  // Waits for the row itself and not for a higher revision, which any other posted step could
  // bring about.
  ASSERT_TRUE(WaitFor([&] { return all->indexOf(QString::fromStdString(added->ID)) >= 0; }));
  // Remove returns an error, so false means that it succeeded.
  ASSERT_FALSE(demo->Remove("t10", false));
  ASSERT_TRUE(WaitFor([&] { return all->indexOf("t10") < 0; }));
  EXPECT_GT(vm.revision(), rev);
  EXPECT_GT(sig.inserted, 0);
  EXPECT_GT(sig.removed, 0);
  EXPECT_EQ(sig.resets, 0);
  EXPECT_EQ(activeSig.resets, 0);
  EXPECT_GE(active->indexOf(QString::fromStdString(added->ID)), 0);
}

TEST_F(BridgeTest, QMLReadsTheViewModel) {
  QQmlEngine engine;
  engine.addImportPath("qrc:/qt/qml");
  // Must come before the component is created: the engine asks for the singleton when the QML
  // first uses it.
  vm.Attach(engine);
  QQmlComponent c(&engine);
  // The delegate reads model.status because its own property is also called status, and a bare
  // name would bind the property to itself.
  c.setData(R"(
import QtQuick
import Wendloft.Bridge
Item {
    property int rev: ViewModel.revision
    property string query: ViewModel.query
    property int failed: ViewModel.taskList(3, "").count
    property int found: ViewModel.found.count
    property string name: ViewModel.task("t1").name
    property string node: ViewModel.overview.nodeName
    ListView {
        objectName: "done"
        width: 400; height: 800
        model: ViewModel.taskList(2, "")
        delegate: Item { objectName: "row-" + key; width: 400; height: 20; property string status: model.status }
    }
}
)",
            QUrl("qrc:/bridge_test.qml"));
  // The caller owns the created object. Declared after the engine, it is destroyed before it.
  std::unique_ptr<QObject> root(c.create());
  ASSERT_NE(root, nullptr) << c.errorString().toStdString();
  EXPECT_EQ(root->property("failed").toInt(), 1);
  EXPECT_EQ(root->property("found").toInt(), 0);
  EXPECT_EQ(root->property("name").toString(), "VSCode-darwin-arm64.zip");
  EXPECT_EQ(root->property("node").toString(), QString::fromUtf8(demo::kDemoNodeName.data()));

  const int rev = root->property("rev").toInt();
  // The query stays as typed, blanks included, yet still finds its one task. No wait is needed:
  // setQuery calls changed() itself, and the bindings are evaluated again during the signal.
  vm.setQuery("  vscode ");
  EXPECT_EQ(root->property("query").toString(), "  vscode ");
  EXPECT_EQ(root->property("found").toInt(), 1);
  EXPECT_GT(root->property("rev").toInt(), rev);

  auto* item = qobject_cast<QQuickItem*>(root.get());
  ASSERT_NE(item, nullptr);
  // A ListView may make its delegates only after create() has returned, so the row is waited for.
  ASSERT_TRUE(WaitFor([&] { return guitest::FindItem(item, "row-t6") != nullptr; }));
  EXPECT_EQ(guitest::FindItem(item, "row-t6")->property("status").toString(), "completed");
}

TEST_F(BridgeTest, PostRunsOnTheGUIThreadAndBumpsTheRevision) {
  const int rev = vm.revision();
  std::atomic<QThread*> ranOn{nullptr};
  std::thread other([&] {
    m->Post([&] {
      m->Detail = "t2";
      ranOn = QThread::currentThread();
    });
  });
  // The thread can end before its work has run: Post only queues it, and nothing runs until this
  // thread handles events. The locals taken by reference outlive the wait below.
  other.join();
  ASSERT_TRUE(WaitFor([&] { return ranOn.load() != nullptr; }));
  EXPECT_EQ(ranOn.load(), vm.thread());
  EXPECT_EQ(vm.detail(), "t2");
  // Holds without another wait, because changed() follows the function within the same queued
  // call.
  EXPECT_GT(vm.revision(), rev);
}

TEST_F(BridgeTest, PropertiesWriteTheModel) {
  vm.setPage(3);
  vm.setFilter(2);
  vm.setKind("video");
  vm.toggleDetail("t7");
  EXPECT_EQ(m->Page, 3);
  EXPECT_EQ(m->Filter, 2);
  EXPECT_EQ(m->Kind, "video");
  EXPECT_EQ(m->Detail, "t7");
  // The same ID a second time closes the detail, which leaves it empty.
  vm.toggleDetail("t7");
  EXPECT_EQ(vm.detail(), "");
  EXPECT_TRUE(vm.task("t404").isEmpty());
  EXPECT_TRUE(vm.batch("b404").isEmpty());
}

TEST_F(BridgeTest, TheFrameCallsActOnTheModel) {
  const int before = vm.revision();
  vm.openAddWith("https://example.com/a.iso");
  EXPECT_TRUE(vm.adding());
  EXPECT_EQ(m->Draft, "https://example.com/a.iso");
  EXPECT_GT(vm.revision(), before);
  vm.openAdd();
  EXPECT_EQ(m->Draft, "");

  constexpr double MiB = 1'048'576;
  // 3145728.4 is rounded to 3145728; the next lines check it at the node and then in the bridge's
  // own overview.
  vm.setSpeedLimit(3 * MiB + 0.4);
  EXPECT_EQ(demo->Overview().SpeedLimit, 3 * 1'048'576);
  EXPECT_EQ(vm.overview().value("speedLimit").toDouble(), 3 * MiB);
  vm.setSpeedLimit(-5);  // no limit, never a negative one
  EXPECT_EQ(demo->Overview().SpeedLimit, 0);

  // Guards the test: with nothing running, the count of 0 after pauseAll would prove nothing.
  ASSERT_GT(m->Overview.Running, 0);
  vm.pauseAll();
  EXPECT_EQ(m->Overview.Running, 0);
  EXPECT_GT(m->Overview.Paused, 0);
  vm.resumeAll();
  EXPECT_GT(m->Overview.Running, 0);

  // Without Post the model reads the package at once, on this thread.
  m->Post = nullptr;
  vm.openInstall("/nowhere/tool.wendext", "example.tool");
  // The sheet opens even though the file cannot be read; the failure is kept in its Err, with
  // Reading already false.
  ASSERT_NE(m->Plugins.Install, nullptr);
  EXPECT_EQ(m->Plugins.Install->Path, "/nowhere/tool.wendext");
  EXPECT_EQ(m->Plugins.Install->Target, "example.tool");
  EXPECT_FALSE(m->Plugins.Install->Reading);
  EXPECT_TRUE(m->Plugins.Install->Err);  // unreadable
}

TEST_F(BridgeTest, ABatchReadsItsTotals) {
  model::BatchSubmission sub;
  sub.Items = std::vector<model::Submission>{{.Input = "https://example.com/a.zip", .Handler = "builtin/direct"},
                                             {.Input = "https://example.com/b.zip", .Handler = "builtin/direct"}};
  auto r = demo->SubmitBatch(base::Background(), sub);
  ASSERT_TRUE(r.has_value());
  // No watch runs in this test, so the model learns of the new batch only through this refresh.
  vm.refresh();
  QVariantMap b = vm.batch(QString::fromStdString(r->Batch.ID));
  EXPECT_EQ(b.value("total").toInt(), 2);
  EXPECT_EQ(b.value("origin").toString(), "gui");
  // This list is first asked for after the refresh, so tasks() fills it with the batch's tasks
  // straight away.
  auto* list = vm.tasks(0, "");
  EXPECT_EQ(list->get(list->indexOf(QString::fromStdString((*r->Tasks)[0].ID))).value("batch").toString(),
            QString::fromStdString(r->Batch.ID));
}

TEST(Bridge, EndingTheBridgeEndsTheWatch) {
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = demo::New(clock, 3);
  auto m = Start(demo);
  {
    // The inner scope destroys the bridge while the model and the node live on.
    ModelBridge vm(*m);
    vm.Watch();
  }
  EXPECT_FALSE(m->Post);
  const std::string name = m->Task("t1").first.Name;
  ASSERT_FALSE(demo->Tweak("t1", [](model::Task& t) { t.Name = "changed"; }));
  // Gives anything still queued its chance to run; the model must keep the old name, as nobody
  // follows the node any more.
  QCoreApplication::processEvents();
  EXPECT_EQ(m->Task("t1").first.Name, name);
}

TEST(Bridge, APostHeldPastTheBridgeDoesNothing) {
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = demo::New(clock, 3);
  auto m = Start(demo);
  viewmodel::PostFunc held;
  bool ran = false;
  {
    ModelBridge vm(*m);
    held = m->Post;  // as a job thread holds it
    // Queued while the bridge lives, but no events are handled before the scope ends, so it is
    // dropped with the bridge.
    held([&] { ran = true; });
  }
  // Here the shared target is still there but its bridge is nullptr, so the function is not even
  // queued.
  held([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(Bridge, ScreensReadTheirSetUpThroughTheViewModel) {
  guitest::ScreenHarness harness;
  auto view = harness.Load(*guitest::FindScreen("widgets"), false);
  ASSERT_TRUE(view) << view.error().Text();
  ASSERT_NE(harness.bridge(), nullptr);
  // The widgets screen makes t5 await confirmation.
  EXPECT_EQ(harness.bridge()->task("t5").value("status").toString(), "pending_confirm");
  // Position 0, not merely present: t5 leads the list of filter 4.
  EXPECT_EQ(harness.bridge()->tasks(4, "")->indexOf("t5"), 0);
  EXPECT_EQ(harness.model()->Clock(), guitest::ScreenHarness::FixedNow());
}

}  // namespace
}  // namespace wendloft::bridge
