// Test support: the browser window with its resource panel over sample snapshots, for the
// screens and the panel's tests.
#pragma once

#include <QQuickItem>

#include <string>

#include "gui/browserwin/screen_samples.h"

namespace wendloft::browserwin {

inline constexpr const char* kPanelPage = "https://media.example.com/films/northern-lights";

// A film's page: two videos and a plain link to a third, three images (one without a name),
// a stream, and an embedded page, which the panel leaves out.
inline browser::Snapshot PanelSnapshot() {
  browser::Snapshot s{.PageURL = kPanelPage, .Title = "Northern Lights", .Ready = "complete", .Seq = 9};
  auto add = [&](std::string url, std::string kind, std::string name, std::int64_t size, bool weak = false) {
    s.Resources.push_back({.URL = std::move(url),
                           .Kind = std::move(kind),
                           .Name = std::move(name),
                           .Size = size,
                           .Via = weak ? "anchor" : "fetch",
                           .Weak = weak});
  };
  add("https://cdn.example-media.com/films/northern-lights-1080p.mp4", "video", "northern-lights-1080p.mp4", 734003200);
  add("https://media.example.com/trailers/northern-lights.mp4", "video", "northern-lights.mp4", 0, true);
  add("https://cdn.example-media.com/films/northern-lights-720p.webm", "video", "northern-lights-720p.webm", 351272960);
  add("https://img.example-media.com/posters/northern-lights.jpg", "image", "northern-lights.jpg", 250880);
  add("https://img.example-media.com/stills/aurora-over-the-fjord.webp", "image", "aurora-over-the-fjord.webp", 1153434);
  add("https://img.example-media.com/", "image", "", 0);
  add("https://stream.example-media.com/live/northern-lights/master.m3u8", "stream", "master.m3u8", 0);
  add("https://player.example-media.com/embed/42", "page", "42", 0);
  return s;
}

inline SampleWindow* ShowPanelWith(QQuickItem& root, browser::Snapshot snap) {
  auto* s = new SampleWindow(&root);
  s->w.Draw = true;
  s->web->url = snap.PageURL.empty() ? std::string(kPanelPage) : snap.PageURL;
  s->web->back = true;
  s->w.SetSnapshot(std::move(snap));
  s->w.Navigated(s->web->url);
  s->Show(root);
  return s;
}

// The film's page with the 1080p video and the poster ticked.
inline SampleWindow* ShowPanel(QQuickItem& root) {
  SampleWindow* s = ShowPanelWith(root, PanelSnapshot());
  s->w.selected() = {"https://cdn.example-media.com/films/northern-lights-1080p.mp4",
                     "https://img.example-media.com/posters/northern-lights.jpg"};
  s->bridge->redraw();
  return s;
}

// A page on which nothing has been found yet.
inline SampleWindow* ShowPanelEmpty(QQuickItem& root) {
  return ShowPanelWith(root, browser::Snapshot{.PageURL = kPanelPage, .Title = "Northern Lights", .Seq = 1});
}

// The film's page filtered to the MP4 files of its CDN, the page playing through media-source
// buffers (so the hint shows); a tick on the hidden poster is not counted.
inline SampleWindow* ShowPanelFiltered(QQuickItem& root) {
  browser::Snapshot snap = PanelSnapshot();
  snap.Info.MSE = {"video/mp4; codecs=\"avc1.64001f\""};
  SampleWindow* s = ShowPanelWith(root, std::move(snap));
  s->w.filter = "mp4 cdn";
  s->w.selected() = {"https://cdn.example-media.com/films/northern-lights-1080p.mp4",
                     "https://img.example-media.com/posters/northern-lights.jpg"};
  s->bridge->redraw();
  return s;
}

}  // namespace wendloft::browserwin
