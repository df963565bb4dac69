// Included once, by the main of a Qt test executable. Qt and the desktop libraries under it
// are built without the thread sanitizer, and Qt's mutexes wait on futexes it cannot see, so
// every hand-off through Qt (queued calls, moved objects, the bus and display threads) reads
// as a race. Accesses made inside those libraries are dropped and the hand-off of a queued
// call is trusted; races between our own threads on our own data still show.
#pragma once

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Qml.so.6\n"
         "called_from_lib:libQt6Quick.so.6\n"
         "called_from_lib:libQt6QuickTemplates2.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "race:QObject::event\n"
         "race:QMetaCallEvent::~QMetaCallEvent\n"
         "race:qmlcache_loader.cpp\n"
         "race:libQt6XcbQpa.so\n"
         "race:libxcb.so\n"
         "mutex:libxcb.so\n"
         "deadlock:libxcb.so\n"
         "race:libdbus-1.so\n"
         "mutex:libdbus-1.so\n"
         "deadlock:libdbus-1.so\n"
         "race:libglib-2.0.so\n"
         // A real node's peer engine hands work between its own threads unseen too.
         "called_from_lib:libtorrent-rasterbar.so\n"
         "race:libtorrent-rasterbar.so\n";
}
