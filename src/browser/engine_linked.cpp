/*
 * Gathers the engine's three entry functions into one constant table that lives until the program
 * ends.
 */
#include "browser/engine_linked.h"

#include "browser/sessions.h"

namespace wendloft::browser {

const WebEngine& LinkedEngine() {
  static const WebEngine e{.OpenSessions = OpenEngineSessions, .Views = EngineViews, .DefaultStore = EngineDefaultStore};
  return e;
}

}  // namespace wendloft::browser
