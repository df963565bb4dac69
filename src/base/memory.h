// Handing freed heap memory back to the system.
#pragma once

#include <cstddef>

namespace wendloft::base {

// Returns the free pages of every heap arena to the system. Worth it after work that made and
// dropped many allocations at once; cheap when little is free.
void ReleaseFreeMemory();

// Releases once the current burst of work has settled: the first call arms a release a second
// later on a thread of its own, and calls before it runs are folded into it.
void ReleaseFreeMemorySoon();

// Blocks of at least this size get a mapping of their own, which goes back to the system
// when they are freed.
inline constexpr std::size_t kOwnMapping = std::size_t{4} << 20;

// Keeps that threshold for the whole process (the allocator otherwise raises it after each
// such block is freed, and later ones then stay in the heaps, where the smaller blocks made
// after them hold their pages). Call it at the start of main.
void MapLargeBlocks();

}  // namespace wendloft::base
