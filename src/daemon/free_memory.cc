// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/free_memory.h"

#include <malloc.h>

// Tunes and trims glibc's allocator, turning its 1-or-0 results into bool.
bool limitAllocatorArenas() { return mallopt(M_ARENA_MAX, kAllocatorArenas) == 1; }

// Pad 0 keeps minimal slack atop the heap.
bool giveFreeMemoryBack() { return malloc_trim(0) == 1; }
