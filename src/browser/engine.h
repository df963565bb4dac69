// The web engine's side of the kit behind one table, so that a program can leave the engine
// unloaded until it is first needed: the sessions, the hidden views and the default cookie
// store reach the engine through Engine(), which runs the loader given to SetEngine once.
// Test programs that link the engine give LinkedEngine (browser/engine_linked.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "browser/render.h"
#include "browser/store.h"
#include "browser/views.h"

namespace wendloft::browser {

class Sessions;

struct WebEngine {
  // The engine's sessions over folders that Sessions::Open made.
  base::Result<std::shared_ptr<Sessions>> (*OpenSessions)(std::string storage, std::string cache) = nullptr;
  // As WindowViews.
  ViewFactory (*Views)(std::string userAgent, Mode mode, std::shared_ptr<plugins::Fence> fence) = nullptr;
  // As DefaultStore.
  std::shared_ptr<Store> (*DefaultStore)() = nullptr;
};

inline const base::Error ErrNoEngine = base::New("browser: the web engine could not be loaded");

// Sets how the engine is found: run once, at the first use; null stands for no engine.
// Before any use (a later call is ignored once the engine was asked for).
void SetEngine(std::function<const WebEngine*()> load);
// The engine, loaded on the first call; null when none was set or it did not load.
const WebEngine* Engine();

}  // namespace wendloft::browser
