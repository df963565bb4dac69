// The process environment that web engine tests run in.
#pragma once

namespace wendloft::browsertest {

// Sets, where unset, before the application object is made: the offscreen platform, a
// private runtime folder (mode 0700), the engine's sandbox off when running as root (the
// engine refuses to start as root with it), no GPU, and host resolver rules that send the
// names under ".test" and the address 10.0.0.1 to 127.0.0.1.
void PrepareWebEnvironment();

}  // namespace wendloft::browsertest
