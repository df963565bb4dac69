// The main of the real window's test: the web engine made ready before the application, then
// every case. Accesses inside Qt, the engine and the X libraries are dropped from the race
// reports; races between our own threads on our own data still show.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "browser/testing/web_environment.h"

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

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
         "race:libglib-2.0.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wendloft::browsertest::PrepareWebEnvironment();
  QtWebEngineQuick::initialize();
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
