// SPDX-License-Identifier: GPL-2.0-or-later
// What the daemon does so that the memory a burst of connections needed
// goes back to the system once the burst is over. Every connection has a
// thread of its own, and the C library's allocator gives threads arenas
// of their own (up to eight per processor): the blocks a connection freed
// stay in its arena as free memory, resident, long after the thread has
// ended, and a later burst finds them spread over other arenas and takes
// new pages. So the daemon keeps few arenas for all its threads (set once,
// at start) and, when its connection pool falls quiet, hands the free pages
// of every arena back. Any thread may call either function.
#ifndef QVL_DAEMON_FREE_MEMORY_H_
#define QVL_DAEMON_FREE_MEMORY_H_

// Allocator arenas the daemon's threads share (the main arena counted).
// Eight: fewer arenas keep less free memory after a burst (one arena came
// back to 1.1-1.2 times the starting size after a soak round, eight to 1.9
// times, the unlimited default to 8 times and growing from round to
// round), but with one arena its lock halved the answers per second of
// 256 kept-alive HTTP connections, while eight serve as many as the
// default.
constexpr int kAllocatorArenas = 8;

// Takes the allocator settings above. Called once, early in the daemon's
// start, before its threads; returns false when the allocator refused
// (an allocator of another kind), which changes nothing else.
bool limitAllocatorArenas();

// Returns the free pages of every arena to the system (they stay mapped
// and come back zeroed on the next use). Takes the arenas' locks one after
// the other, each briefly; returns true when anything was given back.
bool giveFreeMemoryBack();

#endif  // QVL_DAEMON_FREE_MEMORY_H_
