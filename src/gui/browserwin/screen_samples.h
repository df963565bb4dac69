// Test support: a browser window over a stand-in page with fixed sample values, for the
// screens and the view's tests.
#pragma once

#include <QObject>
#include <QQuickItem>
#include <QVariant>

#include <map>
#include <memory>
#include <string>
#include <string_view>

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
  // Each named as its kind's file would be, so that the panel lists files, not the host.
  const std::map<std::string_view, std::string_view> ext = {{"video", "mp4"},    {"image", "jpg"},
                                                            {"audio", "m4a"},    {"document", "pdf"},
                                                            {"archive", "zip"},  {"stream", "m3u8"},
                                                            {"page", "html"}};
  int i = 0;
  for (const char* k : kinds) {
    const std::string name = "northern-lights-" + std::to_string(++i) + "." + std::string(ext.at(k));
    snap.Resources.push_back({.URL = "https://cdn.example-media.com/films/" + name, .Kind = k, .Name = name});
  }
  s->w.SetSnapshot(std::move(snap));
  s->w.Navigated(s->web->url);
  s->Show(root);
  return s;
}

// The sign-in sheet over the sample page, after a refused answer, with a realm.
inline SampleWindow* ShowSignIn(QQuickItem& root) {
  auto* s = ShowSamplePage(root);
  s->w.Auth = std::make_shared<Auth>();
  const Challenge c{.Host = "intranet.example.com", .Port = 443, .Realm = "Staff area", .Protocol = "https"};
  (void)s->w.Auth->Handle(c);
  s->w.Auth->Submit({.User = "ann", .Password = "wrong"}, false);
  (void)s->w.Auth->Handle(c);
  (void)s->w.Auth->Handle(c);
  s->w.signin.user = "ann";
  s->bridge->redraw();
  return s;
}

// The certificate warning in place of the sample page.
inline SampleWindow* ShowCert(QQuickItem& root) {
  auto* s = ShowSamplePage(root);
  s->w.Certs = std::make_shared<Certs>();
  s->w.Certs->Going(s->web->url);
  (void)s->w.Certs->Handle("media.example.com", s->web->url, "the certificate is not trusted", "sample certificate");
  s->bridge->redraw();
  return s;
}

// The pop-up bar over the sample page with two pop-ups held back.
inline SampleWindow* ShowPopups(QQuickItem& root) {
  auto* s = ShowSamplePage(root);
  s->w.Popups = std::make_shared<browser::Popups>();
  (void)s->w.Popups->Decide("https://ads.example.net/offer", false);
  (void)s->w.Popups->Decide("https://media.example.com/player", false);
  s->bridge->redraw();
  return s;
}

// The bar of downloads the sample page started by itself: three wait.
inline SampleWindow* ShowHeldDownloads(QQuickItem& root) {
  auto* s = ShowSamplePage(root);
  for (const char* name : {"northern-lights-4k.mp4", "northern-lights-subtitles.zip", "poster.jpg"}) {
    (void)s->w.Downloads->Hold({.URL = "https://cdn.example-media.com/films/" + std::string(name),
                                .Name = name,
                                .Referer = s->web->url});
  }
  s->bridge->redraw();
  return s;
}

// The menu bar that Alt shows, over the sample page.
inline SampleWindow* ShowMenuBar(QQuickItem& root) {
  auto* s = ShowSamplePage(root);
  s->bridge->prompts()->setMenu(menuBar({}));
  s->bridge->prompts()->setMenuShown(true);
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
