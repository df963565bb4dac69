// The main of the GUI test executables: a QGuiApplication on the offscreen
// platform with the software scene graph, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "gui/testing/environment.h"
#include "gui/testing/tsan_qt.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wendloft::guitest::PrepareEnvironment();
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
