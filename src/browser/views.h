// Hidden web views for the renderer: a web engine page on an off-the-record profile of its
// own, in one of three modes. Every top-frame navigation of a page, redirects included, is
// held to the render's host test; every request (frames, fetches, sockets, redirects) whose
// host the fence refuses is refused unsent: the local machine and private networks, by
// address and by the addresses a name resolves to; pages open no window, get no permission
// and start no download.
#pragma once

#include <string>
#include <string_view>

#include "browser/render.h"
#include "core/plugins/fence.h"

namespace wendloft::browser {

enum class Mode {
  Windowed = 0,       // a page that is never shown, kept active and unthrottled
  Offscreen = 1,      // a window far off the screen, nearly transparent, shown without activation
  OffscreenLive = 3,  // as Offscreen, unthrottled
};

// The mode the environment variable WEND_RENDER_MODE names: "offscreen", "offscreen-live",
// else windowed.
Mode ModeOf(std::string_view value);

// Views of the given user agent (empty: the engine's own) and mode. The offscreen modes need
// widgets and an X11 display; elsewhere they make windowed views. Their requests are held to
// one fence of these options; allowLoopback lets pages reach the local machine (for tests
// on loopback servers).
// The engine is loaded at the first view (Engine()); without one, views fail with ErrNoEngine.
ViewFactory WindowViews(std::string userAgent, Mode mode, plugins::FenceOptions fence);
ViewFactory WindowViews(std::string userAgent, Mode mode, bool allowLoopback = false);
// The engine's side of WindowViews.
ViewFactory EngineViews(std::string userAgent, Mode mode, std::shared_ptr<plugins::Fence> fence);

// Whether the calling thread is the one views live on (Options::UIThread).
bool OnUIThread();

// Views made and not yet destroyed.
int LiveViews();

inline const base::Error ErrWindowGone = base::New("browser: window gone");
inline const base::Error ErrNoWindow = base::New("browser: could not make a window with a page");

}  // namespace wendloft::browser
