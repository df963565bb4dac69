// The screen harness: named screens of the GUI built on the demo client at a fixed clock,
// loaded in light or dark for tests and rendered to PNG for people to look at.
//
//   guitest::ScreenHarness h;
//   auto view = h.Load(*guitest::FindScreen("widgets"), /*dark=*/false);
//   guitest::FindItem(view->rootObject(), "pill-t5")
#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "client/demo/demo.h"
#include "gui/bridge/model_bridge.h"
#include "gui/viewmodel/viewmodel.h"
#include "testing/fake_clock.h"

namespace wendloft::guitest {

struct Screen {
  QString name;
  QSize size;
  QUrl source;
  // Runs after the QML is loaded: adjusts the demo data and hands the root what it shows.
  std::function<void(demo::Client& demo, base::Time now, QQuickItem& root)> setup;
  // Runs once the view is shown (input that needs a window, such as a drag).
  std::function<void(QQuickView& view)> shown{};
  // Whether the view model holds what the screen shows (background loads have ended); Load
  // waits for it. Empty: at once.
  std::function<bool(const viewmodel::Model& model)> ready{};
  // Runs after the first refresh: sets what the view model holds of its own (expanded
  // batches, the metered hold); the views are brought up to date afterwards.
  std::function<void(viewmodel::Model& model)> prepare{};
};

// Every named screen; each window or page adds its own here.
const std::vector<Screen>& Screens();
// The screen of a name; null when none.
const Screen* FindScreen(const QString& name);

class ScreenHarness {
 public:
  // The wall time every screen is built at: 2026-03-02T09:00:00Z.
  static base::Time FixedNow();

  ScreenHarness();
  ~ScreenHarness();

  // The client the view model of the next Load talks to, made over its demo client; none:
  // the demo client itself.
  std::function<std::shared_ptr<client::Client>(std::shared_ptr<demo::Client>)> wrap{};

  // A fresh demo client with a view model over it (its clock the harness's, its ViewModel the
  // view's), the screen loaded in the theme asked for, set up, the model refreshed, shown.
  // The view must be gone before the next Load and before the harness.
  base::Result<std::unique_ptr<QQuickView>> Load(const Screen& screen, bool dark);
  // The view's next frame, grabbed (waits at most 60 s for it).
  static QImage Grab(QQuickView& view);
  // The fixed clock of the last Load: the demo's and the view model's.
  testing::FakeClock* clock() { return clock_.get(); }
  // The demo client of the last Load.
  demo::Client* demo() { return demo_.get(); }
  // The view model and its bridge of the last Load.
  viewmodel::Model* model() { return model_.get(); }
  bridge::ModelBridge* bridge() { return bridge_.get(); }

 private:
  std::unique_ptr<testing::FakeClock> clock_;
  std::shared_ptr<demo::Client> demo_;
  std::unique_ptr<viewmodel::Model> model_;
  std::unique_ptr<bridge::ModelBridge> bridge_;
};

}  // namespace wendloft::guitest
