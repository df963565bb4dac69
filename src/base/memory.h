// Handing freed heap memory back to the system.
#pragma once

namespace wendloft::base {

// Returns the free pages of every heap arena to the system. Worth it after work that made and
// dropped many allocations at once; cheap when little is free.
void ReleaseFreeMemory();

// Releases once the current burst of work has settled: the first call arms a release a second
// later on a thread of its own, and calls before it runs are folded into it.
void ReleaseFreeMemorySoon();

}  // namespace wendloft::base
