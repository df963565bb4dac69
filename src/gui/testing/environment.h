// The process environment that GUI tests and screens run in.
#pragma once

namespace wendloft::guitest {

// Sets, where unset, the offscreen platform, the software scene graph and a private
// runtime folder (mode 0700), before the application object is made.
void PrepareEnvironment();

}  // namespace wendloft::guitest
