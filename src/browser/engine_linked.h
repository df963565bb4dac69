// The web engine linked into the program (tests, and the program's engine module).
#pragma once

#include "browser/engine.h"

namespace wendloft::browser {

const WebEngine& LinkedEngine();

}  // namespace wendloft::browser
