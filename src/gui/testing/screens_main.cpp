// Renders named screens to PNG, light and dark: gui_screens [--out DIR] [--lang TAG] [names...].
// With a language the file names carry it: <name>-zh-CN-light.png.
// Without names, every screen.
#include <QDir>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

#include "gui/components/texts_bridge.h"
#include "gui/testing/environment.h"
#include "gui/testing/screens.h"

// Failures are counted instead of ending the run, so one bad name or unwritable file still leaves
// the other screens rendered. The exit code is 1 if anything failed. Paths of saved files go to
// stdout and errors to stderr.
int main(int argc, char** argv) {
  using namespace wendloft;
  // This comes before the application object because Qt reads its environment variables while that
  // object is being constructed.
  guitest::PrepareEnvironment();
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString out = "build/screens";
  QString lang;
  QStringList names;
  // An option that comes last with no value after it fails the size check and is taken as a screen
  // name.
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--lang" && i + 1 < args.size()) {
      lang = args[++i];
    } else {
      names << args[i];
    }
  }
  if (names.isEmpty()) {
    for (const auto& s : guitest::Screens()) names << s.name;
  }
  QDir().mkpath(out);
  guitest::ScreenHarness harness;
  if (!lang.isEmpty()) components::SetLanguage(lang);
  const QString suffix = lang.isEmpty() ? QString() : "-" + lang;
  int failed = 0;
  for (const QString& name : names) {
    const guitest::Screen* screen = guitest::FindScreen(name);
    if (screen == nullptr) {
      std::fprintf(stderr, "screens: no screen %s\n", qPrintable(name));
      ++failed;
      continue;
    }
    for (bool dark : {false, true}) {
      // The view lives only for this pass of the loop, which destroys it before the next Load, as
      // the harness requires.
      auto view = harness.Load(*screen, dark);
      if (!view) {
        std::fprintf(stderr, "%s\n", view.error().Text().c_str());
        ++failed;
        continue;
      }
      QString file = out + "/" + name + suffix + (dark ? "-dark.png" : "-light.png");
      if (!guitest::ScreenHarness::Grab(**view).save(file)) {
        std::fprintf(stderr, "screens: cannot write %s\n", qPrintable(file));
        ++failed;
        continue;
      }
      std::printf("%s\n", qPrintable(file));
    }
  }
  return failed == 0 ? 0 : 1;
}
