// The desktop program's composition root: the entry, the start sequence that builds
// every service, the hand-over from later starts and the ordered shutdown.
#pragma once

namespace wendloft::desktop {

// The process entry: 0 after a normal quit or when another instance took over; 1 when
// the node cannot be opened or the application loop fails.
int Main(int argc, char** argv);

}  // namespace wendloft::desktop
