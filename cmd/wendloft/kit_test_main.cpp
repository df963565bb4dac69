// The main of the browser kit's test: the web engine made ready before a QApplication, the
// GUI's offscreen environment, no session bus of the machine's, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdlib>

#include "browser/testing/web_environment.h"
#include "ext/sandbox/engine.h"
#include "gui/testing/environment.h"

// Allocations are traced through frames without frame pointers (libc's among them), so that a
// one-time allocation of the engine made through libc is still found under its suppression.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:fast_unwind_on_malloc=0";
}

// As the web tests' main: accesses inside Qt and the engine are dropped, races between our
// own threads on our own data still show.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Qml.so.6\n"
         "called_from_lib:libQt6Quick.so.6\n"
         "called_from_lib:libQt6QuickTemplates2.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "race:QObject::event\n"
         "race:qmlcache_loader.cpp\n"
         "race:libQt6XcbQpa.so\n"
         "race:libxcb.so\n"
         "mutex:libxcb.so\n"
         "deadlock:libxcb.so\n"
         "race:libQt6WebEngineCore.so\n"
         "mutex:libQt6WebEngineCore.so\n"
         "deadlock:libQt6WebEngineCore.so\n"
         "thread:libQt6WebEngineCore.so\n"
         "race:libglib-2.0.so\n"
         // Each engine's loader thread reads the static plugins' instances that another
         // engine's made before; what orders them are Qt's own waits, which this tool cannot see.
         "race:QQmlImports::importExtension\n"
         "race:qt_plugin_instance_Wendloft_*\n"
         "race:Wendloft_*Plugin::metaObject\n"
         // A queued call's functor, made on the thread that posted it, freed after it ran.
         "race:QMetaCallEvent::~QMetaCallEvent\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Never the machine's session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wendloft-test-bus", 1);
  wendloft::browsertest::PrepareWebEnvironment();
  wendloft::guitest::PrepareEnvironment();
  QtWebEngineQuick::initialize();
  QApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  // The nodes and their plugin scripts are closed: the script engine may go.
  wendloft::sandbox::StopEngine();
  return rc;
}
