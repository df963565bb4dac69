// Handing freed heap memory and pages mapped once back to the system.
#pragma once

#include <cstddef>

namespace wendloft::base {

// Returns the free pages of every heap arena to the system. Worth it after work that made and
// dropped many allocations at once; cheap when little is free.
void ReleaseFreeMemory();

// Releases once the current burst of work has settled: the first call arms a release a second
// later on a thread of its own, and calls before it runs are folded into it.
void ReleaseFreeMemorySoon();

// Unmaps the pages of the loaded programs' and libraries' read-only segments (code, read-only
// data) that were never written, and returns about how many bytes were resident in them.
// Start-up runs much code once, and the kernel maps the pages around each one it faults in;
// this hands them back. The pages stay in the system's file cache, and what runs again is
// mapped again at its first use. A mapping holding a page of its own (written through a
// debugger, or before it was made read-only) is left as it is.
std::size_t ReleaseReadOnlyPages();

// Blocks of at least this size get a mapping of their own, which goes back to the system
// when they are freed.
inline constexpr std::size_t kOwnMapping = std::size_t{4} << 20;

// Keeps that threshold for the whole process (the allocator otherwise raises it after each
// such block is freed, and later ones then stay in the heaps, where the smaller blocks made
// after them hold their pages). Call it at the start of main.
void MapLargeBlocks();

}  // namespace wendloft::base
