// Test support: a browser window over a stand-in page with fixed sample values, for the
// screens and the view's tests.
#pragma once

#include <QObject>
#include <QQuickItem>
#include <QVariant>

#include <memory>
#include <string>

#include "gui/browserwin/bridge.h"
#include "gui/browserwin/fakes.h"

namespace wendloft::browserwin {

// A window, its stand-in page and preferences and its bridge; goes with the item it is shown in.
class SampleWindow final : public QObject {
 public:
  explicit SampleWindow(QObject* parent) : QObject(parent) {
    w.Web = web;
    w.Host = &host;
    w.Prefs = &prefs;
  }
  // Hands the bridge to the view's root ("window").
  WindowBridge* Show(QQuickItem& root) {
    bridge = std::make_unique<WindowBridge>(w);
    root.setProperty("window", QVariant::fromValue<QObject*>(bridge.get()));
    return bridge.get();
  }

  Window w;
  std::shared_ptr<fake::Web> web = std::make_shared<fake::Web>();
  fake::Host host;
  fake::Prefs prefs;
  std::unique_ptr<WindowBridge> bridge;  // declared last: goes first
};

// A page on show with a dozen resources of the window's kinds and two pages beside them.
inline SampleWindow* ShowSamplePage(QQuickItem& root) {
  auto* s = new SampleWindow(&root);
  s->w.Draw = true;
  s->web->url = "https://media.example.com/films/northern-lights";
  s->web->back = true;
  browser::Snapshot snap{.PageURL = s->web->url, .Title = "Northern Lights", .Seq = 4};
  const char* kinds[] = {"video", "video", "image", "image", "image", "audio", "document", "archive", "stream",
                         "image", "video", "image", "page", "page"};
  int i = 0;
  for (const char* k : kinds)
    snap.Resources.push_back({.URL = s->web->url + "/r" + std::to_string(i++), .Kind = k});
  s->w.SetSnapshot(std::move(snap));
  s->w.Navigated(s->web->url);
  s->Show(root);
  return s;
}

// A new window on the blank page: nothing typed, no web view drawn yet.
inline SampleWindow* ShowBlank(QQuickItem& root) {
  auto* s = new SampleWindow(&root);
  s->web->url = "about:blank";
  s->Show(root);
  return s;
}

}  // namespace wendloft::browserwin
