// tuning.h - every size, spin count and timeout of the POSIX layer: its
// walk, its read-ahead threads and its file access, each with what it
// trades.  The figures measured for them are in bench/RESULTS.md
// ("Knobs", under each knob's name).
//
// The constants are fixed for the program.  PosixTuning holds the ones a
// run reads through PosixKnobs(): the program leaves them as they are,
// and tests set them to reach a walk with and without read-ahead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hexpry {

namespace tune {

// ------------------------------------------------------------ POSIX walk

// Listings read ahead of the walker, and the memory they may hold: more
// keeps the readers busy across wide folders, and holds memory and
// descriptors' worth of work the walker may never need.
constexpr size_t MaxAhead = 512;
constexpr size_t MaxAheadBytes = 2 << 20;
// A read-ahead thread's stack: a listing is read into the heap, so little
// is needed; ThreadSanitizer keeps its per-thread state there and wants
// more than 900 KiB ...
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t ReaderStack = 8 << 20;
#else
constexpr size_t ReaderStack = 512 << 10;
#endif
// ... and what else it takes (its listing buffer and more); under a limit
// on the address space, one more reader is started only while this and
// its stack fit a share (1/n) of what is left: a larger share starts
// fewer readers and leaves more to the scanners and their reports.
constexpr size_t ReaderOverhead = 128 << 10;
constexpr size_t ReaderRoomShare = 8;
// The walker spins this many times for a listing being read before it
// reads further ahead itself or sleeps: a listing takes microseconds.
constexpr int WalkerSpins = 200;
// Read-ahead threads that read only while scanners are idle look again
// every this many ms, woken by nobody (their mechanism, not a backstop):
// shorter takes idle CPUs sooner and costs wake-ups.
constexpr int ExtraReaderNapMs = 1;
// The walker hands what it lets go of to the readers to free this many
// at a time (Bury): fewer costs more wake-ups of a reader, more holds
// freed listings longer.
constexpr size_t GraveBatch = 32;
// ... and frees them itself while this many wait for readers that are
// all busy, so that what waits stays bounded.
constexpr size_t GravesMost = 8 * GraveBatch;
// The heap the walker's thread and each read-ahead thread reach at once
// as the walk starts (posixproc::ReserveHeap), in blocks of the piece's
// size (under the C library's 128 KiB, above which a block is mapped
// apart): the listings they keep grow it past its first
// 132 KiB, a page and an mprotect at a time, and each mprotect stalls the
// scanners faulting pages meanwhile.  /usr/include on 15 CPUs: 62-66 of
// them a run (0bd43a5: none), 1.11-1.17 of 0bd43a5's wall; with the reach
// taken at once, 4-9 a thread as it starts and none after, 1.04-1.05.
// More reach costs address space only: what is not in use is given back
// at once.
constexpr size_t HeapReservePiece = 120 << 10;
constexpr size_t WalkerHeapReserve = 8 * HeapReservePiece;
constexpr size_t ReaderHeapReserve = 4 * HeapReservePiece;
// The walker's own thread gets a stack for this many bytes a level (its
// frame, twice that in a checked build, with room to spare) over the
// deepest tree a path allows, plus this much for what runs at the bottom
// of the deepest level: the scanner, the engine's hand-off, stdio.
constexpr size_t WalkLevelBytes = 2048;
constexpr size_t WalkStackSlack = 4 << 20;
// The memory the listings kept for the arguments that share a folder may
// hold in all (keptroot.h): that folder's and those below it.  More keeps
// larger trees from being listed again for each argument; it counts in
// the run's peak memory.
constexpr size_t KeptBytes = 8 << 20;
// The smallest stack worth its own mapping when the full one cannot be
// had: what the deepest walk's levels take, with a little to spare ...
constexpr size_t LeastWalkStack = 1 << 20;
// ... and, under a limit on the address space, the share (1/n) of what is
// left that the walk's stack may take: a larger share leaves the run more
// memory, and the walk a smaller stack.
constexpr size_t StackRoomShare = 4;

// ---------------------------------------------------- POSIX file access

// Pages looked at, spread evenly over a large file, to learn whether it
// is in the page cache: more is surer and costs a call per page.
constexpr int ProbePages = 16;
// Places of a large cached file sampled, when it is mapped, for whether
// the cache holds it in large pages: each costs a fault.  Four at the
// quarters of a 2 GiB file all met the few small pages that the cache
// held at every 512 MiB of it, as read from the disk, and took it for
// held in small ones.
constexpr int LargePageSamples = 7;
// The scanners' reads ask the page cache alone first until this many have
// found a file not in memory; from then on the tree is taken for cold
// (the fetch stage starts) and every read simply waits.  One is not
// enough: a warm tree with files paged out meets one now and then.
constexpr int ColdMisses = 4;

// Descriptors kept back from the engine: the standard streams, beside
// what the walk holds open (its walker and readers, one each).  Too few
// kept back costs a wait on either side, never a file or a folder: an
// open out of descriptors waits until the run gives one back.
constexpr int StandardStreams = 3;
// Backstop: such an open tries again after this long (ms) if no
// descriptor given back woke it.
constexpr int DescriptorNapMs = 50;
// Tries again, a millisecond apart, of an open that found no descriptor
// free while the run held none and gave none back since: a descriptor of
// the C library's or a system file read in passing may free one; more
// would only delay a limit nothing frees.
constexpr int EmptyDescriptorLooks = 3;
// Folders held open for the opens in them (the files found there, the
// subfolders): half of what the limit leaves once each CPU has two
// descriptors and the walk this many more, and at most this many; past
// it an open in a folder opens the folder again for its duration.
constexpr int FolderSlack = 8;
constexpr int MostFoldersHeld = 1024;
// Slots the descriptor table is given before the run's first thread, on
// top of the folders held and the scanners' share: room for the fetch
// stage, the listers and what the C library opens.  A table shared by
// threads that has to grow waits for every CPU to pass a quiescent point
// (the kernel's synchronize_rcu), milliseconds each time, on the thread
// that opened; grown while the process has one thread it costs nothing.
// Too small brings those waits back past it; too large costs only the
// table's memory, 8 bytes a slot (figures: TableSlack in
// bench/RESULTS.md).
constexpr int TableSlack = 256;
// A listing's read buffer: one getdents64 can return about two thousand
// names into it; larger costs memory in every reader ...
constexpr size_t ListingBuffer = 64 << 10;
// ... and the one on the stack when that cannot be had: room for a dozen
// of the longest names, read in more calls.
constexpr size_t SmallListingBuffer = 4 << 10;
// The engine never counts on more descriptors than this, whatever the
// limit: each held file costs memory in the budget's wait.
constexpr int MaxDescriptors = 1 << 16;
// sys::Nap's length (ms): the pause between retries that wait for a
// descriptor.
constexpr int NapMs = 1;

}  // namespace tune

struct PosixTuning {
    int ReadAhead = -1;       // threads listing folders ahead of the
                              // walker (-1: from the CPUs: more list wide
                              // trees faster and take CPUs from the
                              // scan) ...
    int ExtraReadAhead = -1;  // ... and those that list only while
                              // scanners are idle
    long long KeptBytes = -1;  // the kept listings' budget (-1: KeptBytes)
};

// The POSIX layer's tuning in force; change it only between runs.
PosixTuning &PosixKnobs();

}  // namespace hexpry
