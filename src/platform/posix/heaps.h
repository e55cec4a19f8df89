// heaps.h - the POSIX layer's use of the C library's heaps (process.cpp).
#pragma once

#include <cstddef>

namespace posixproc {

// Make the calling thread's heap reach Bytes now, in one go, where each
// thread has a heap of its own: the C library otherwise grows it a page
// at a time, each step an mprotect that holds the whole address space
// for writing and stalls every thread faulting a page meanwhile.  The
// memory is given back at once and stays free; only its reach is kept.
// Once per thread; nothing where the threads share one heap (under a
// limit on the address space).
void ReserveHeap(size_t Bytes);

}  // namespace posixproc
