// The main of web test executables: the web engine made ready, a QGuiApplication on the
// offscreen platform, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "browser/testing/web_environment.h"

// The engine's own code frees some objects through a base type of another size, which the
// address sanitizer would stop on; our code keeps every other check.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Qt, the engine, fontconfig and GLib keep one-time allocations to the end of the process;
// our own packages stay under leak detection.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Qml.so\n"
         "leak:libQt6Quick.so\n"
         "leak:libQt6WebEngineCore.so\n"
         "leak:libQt6WebEngineQuick.so\n"
         "leak:libQt6XcbQpa.so\n"
         "leak:libQt6DBus.so\n"
         "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libdbus-1.so\n"
         "leak:libnss3.so\n";
}

// The engine, Qt and the X libraries are built without the thread sanitizer, and Qt's mutexes
// wait on futexes it cannot see: every hand-off through Qt (a call queued to the UI thread)
// and the engine's own locking read as races. Accesses inside those libraries are dropped and the hand-off of
// a queued call is trusted; races between our own threads on our own data still show. The
// engine's thread pool lets idle workers end unjoined.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Qml.so.6\n"
         "called_from_lib:libQt6Quick.so.6\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "race:QObject::event\n"
         "race:libQt6Qml.so\n"
         "race:libQt6QuickTemplates2.so\n"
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
  wendloft::browsertest::PrepareWebEnvironment();
  QtWebEngineQuick::initialize();
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
