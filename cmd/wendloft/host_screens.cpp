// Renders the desktop host's screens to PNG, light and dark, on the demo data:
// host_screens [--out DIR] [--lang TAG] [names...] with "dialog-remove", "dialog-open" and
// "window-add"; without names, all three.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

#include "client/demo/demo.h"
#include "gui/bridge/model_bridge.h"
#include "gui/components/texts_bridge.h"
#include "gui/desktop/dialogs.h"
#include "gui/testing/environment.h"
#include "gui/testing/screens.h"
#include "gui/theme/theme_bridge.h"
#include "gui/viewmodel/viewmodel.h"
#include "host.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

// Builds a demo model and a host over it, then walks the asked screen names, each once light and
// once dark, and saves what it grabs as a PNG. The two dialogs are real message boxes: a step has
// the host show one, the event loop runs until it is visible, and it is grabbed and dismissed. The
// add window is loaded from QML instead. Theme colours are set before each grab, and a failure is
// counted and turned into exit code 1 at the end.
Q_IMPORT_QML_PLUGIN(Wendloft_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_DesktopPlugin)

namespace {

using namespace wendloft;

// Gives up after 20 seconds. The condition runs once more at the end, so the result describes the
// state on return.
bool spin(const std::function<bool()>& cond) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

QMessageBox* shownBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  }
  return nullptr;
}

// Grabs the box the step shows, then closes it.
QImage grabBox(const std::function<void()>& show) {
  show();
  QMessageBox* box = nullptr;
  // On a timeout the null image travels back to main, which counts it as a file that could not be
  // written.
  if (!spin([&] { return (box = shownBox()) != nullptr; })) return {};
  QCoreApplication::processEvents();
  QImage img = box->grab().toImage();
  box->reject();
  // The next grab looks for any visible message box, so this one has to be gone first or it would
  // be found again.
  spin([] { return shownBox() == nullptr; });
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  guitest::PrepareEnvironment();
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString out = "build/screens";
  QString lang;
  QStringList names;
  for (qsizetype i = 0; i < args.size(); ++i) {
    // An option in last place has no value and falls through to the names, where it is later
    // reported as an unknown screen.
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--lang" && i + 1 < args.size()) {
      lang = args[++i];
    } else {
      names << args[i];
    }
  }
  if (names.isEmpty()) names = {"dialog-remove", "dialog-open", "window-add"};
  QDir().mkpath(out);
  components::SetLanguage(lang.isEmpty() ? "en" : lang);
  const QString suffix = lang.isEmpty() ? QString() : "-" + lang;

  // A fixed time and a fixed seed keep the demo data the same from run to run.
  testing::FakeClock clock(guitest::ScreenHarness::FixedNow());
  auto node = std::make_shared<demo::Client>(clock, 42);
  viewmodel::Model m;
  m.Client = node;
  m.Refresh();
  desktop::Host host({.Model = &m,
                      .Post = [](std::function<void()> step) {
                        QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection);
                      }});
  QQmlEngine engine;
  engine.addImportPath("qrc:/qt/qml");
  theme::ThemeBridge* theme = theme::ThemeBridge::of(engine);
  if (theme == nullptr) {
    std::fprintf(stderr, "screens: the theme module is not linked\n");
    return 1;
  }
  int failed = 0;
  for (const QString& name : names) {
    for (bool dark : {false, true}) {
      theme->setAppearance(dark ? "dark" : "light");
      // Read after the appearance was set, since the message boxes are widgets and get their
      // colours handed over here.
      const QColor window = theme->window(), surface = theme->surface(), text = theme->text(),
                   muted = theme->muted(), accent = theme->accent(), border = theme->border();
      desktop::paintDialogs({window, surface, text, muted, accent, border});
      QImage img;
      if (name == "dialog-remove") {
        img = grabBox([&] { host.ConfirmRemove({m.Task("t6").first}, [](bool) {}); });
      } else if (name == "dialog-open") {
        img = grabBox([&] { host.Open(m.Task("t6").first); });
      } else if (name == "window-add") {
        QQuickView view(&engine, nullptr);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setColor(Qt::transparent);
        view.setSource(QUrl("qrc:/qt/qml/Wendloft/Desktop/AddWindow.qml"));
        if (view.status() != QQuickView::Ready) {
          for (const auto& e : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
          ++failed;
          continue;
        }
        view.resize(640, 104);
        view.show();
        img = guitest::ScreenHarness::Grab(view);
      } else {
        std::fprintf(stderr, "screens: no screen %s\n", qPrintable(name));
        ++failed;
        // Leaves only the light and dark loop, so an unknown name counts once and the next name
        // still runs.
        break;
      }
      // With --lang zh-CN, the dark "dialog-open" becomes
      // build/screens/dialog-open-zh-CN-dark.png.
      const QString file = out + "/" + name + suffix + (dark ? "-dark.png" : "-light.png");
      if (img.isNull() || !img.save(file)) {
        std::fprintf(stderr, "screens: cannot write %s\n", qPrintable(file));
        ++failed;
        continue;
      }
      std::printf("%s\n", qPrintable(file));
    }
  }
  return failed == 0 ? 0 : 1;
}
