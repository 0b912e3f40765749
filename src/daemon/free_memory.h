// SPDX-License-Identifier: GPL-2.0-or-later
// What the daemon does so that the memory a burst of connections needed
// goes back to the system once the burst is over. Every connection has a
// thread of its own, and the C library's allocator gives threads arenas
// of their own (up to eight per processor): the blocks a connection freed
// stay in its arena as free memory, resident, long after the thread has
// ended, and a later burst finds them spread over other arenas and takes
// new pages. So the daemon keeps one arena for all its threads (set once,
// at start) and, when its connection pool falls quiet, hands the free pages
// of every arena back. Any thread may call either function.
#ifndef QVL_DAEMON_FREE_MEMORY_H_
#define QVL_DAEMON_FREE_MEMORY_H_

// Allocator arenas the daemon's threads share (the main arena counted).
// One: the hand-back shortens the main arena at its free end but not the
// others, whose free ends held megabytes after some bursts; the
// threads' own small caches keep the one arena's lock from being a
// bottleneck (the soak run serves as many requests per second as with
// four).
constexpr int kAllocatorArenas = 1;

// Takes the allocator settings above. Called once, early in the daemon's
// start, before its threads; returns false when the allocator refused
// (an allocator of another kind), which changes nothing else.
bool limitAllocatorArenas();

// Returns the free pages of every arena to the system (they stay mapped
// and come back zeroed on the next use). Takes the arenas' locks one after
// the other, each briefly; returns true when anything was given back.
bool giveFreeMemoryBack();

#endif  // QVL_DAEMON_FREE_MEMORY_H_
