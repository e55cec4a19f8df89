// readchoice.h - how a file is read, chosen from what is known of it when
// it is opened: its size, whether it is a block device, whether its data
// is in memory, and who is there to scan it.  The engine asks once per
// file (ChooseRead), and after each block of a file read whole whether
// to share out the rest (ShareRest); the answers depend on nothing else,
// so that every choice can be tested without a file or a thread.
//
// Data already in memory is best read by many threads at once, in
// ranges; data that must come from the device is best read in order by
// one, as a disk (and the kernel's read-ahead) likes it: many threads
// filling one file's cache at once wait on each other for its lock.  A
// block device is always read in order; a file only when a probe finds
// it mostly uncached, and only from a size at which that probe is cheap
// beside the file.  A large cached file is mapped, which spares the copy
// of a read, when one thread scans it alone, and may be when many share
// its ranges (MapRangesFrom).
#pragma once

#include <cstdint>

#include "system.h"
#include "tuning.h"

namespace hexpry {

enum class ReadWay {
    Whole,     // read by blocks in one thread (workers: sharing out the
               // rest if they fall idle meanwhile, see ShareRest)
    Ranges,    // split at once into ranges that idle workers share
    InOrder,   // one stream from the start, as a device likes it
    Mapped,    // scanned through a mapping by the walker's thread alone,
               // and read by blocks where it cannot be mapped
    MappedRanges,  // as Ranges, each range scanned through one mapping
                   // of the file, read where it cannot be mapped
    HandOver,  // too large for the walker's thread: start the workers
};

// Who would scan the file.
enum class Scanners {
    Alone,       // the walker's thread, and no worker ever will
    BeforePool,  // the walker's thread, while the workers are not started
    Pool,        // a worker, or the walker's thread helping them
};

// What is known of a file just opened.  The two questions cost a probe
// or a look at lines other threads write, so they are asked only where
// the answer decides.
struct ReadFacts {
    bool Sized = false;   // sys::File's: a size, and not zero
    uint64_t Size = 0;
    bool Device = false;  // a block device
    Scanners Who = Scanners::Alone;
    // Most of the file's data is in memory.
    bool (*Cached)(void *Ctx) = nullptr;
    // Workers are idle, or soon will be: no file waits to be taken.
    bool (*HelpAtHand)(void *Ctx) = nullptr;
    void *Ctx = nullptr;
};

// The thresholds the choice reads: the program's are those of the tuning
// and test hooks in force (RulesOf).
struct ReadRules {
    uint64_t SplitFrom;    // a file (or what is left of one) this long is
                           // shared out when workers are idle
    uint64_t SplitAlways;  // one this long always (tests)
    bool SplitLate;        // shared out only once a block is read (tests)
    uint64_t ProbeFrom;    // a file this long is probed for being cached
    bool StreamAll;        // every sized file read in order (tests)
    uint64_t MapFrom;      // alone, a cached file this long is mapped
    uint64_t MapRangesFrom;  // split, one this long has its ranges mapped
};

ReadRules RulesOf(const EngineTuning &T, const TestHooks &H);

ReadWay ChooseRead(const ReadFacts &F, const ReadRules &R);

// Whether the ranges of a cached file of Size bytes are scanned through
// a mapping of it, whenever it is split.
bool MapRanges(uint64_t Size, const ReadRules &R);

// Whether a cached file mapped at V is scanned through the mapping: only
// where the cache holds it in large pages (in small ones, mapping each and
// letting it go costs more than the copy of a read: 1.4 of the reads' time
// over a 2 GiB file on one CPU), or where the tests say so.
bool MapPays(const sys::View &V, const TestHooks &H);

// Asked after each block of a file read whole by a worker, with the
// bytes left: whether to share out the rest in ranges.
bool ShareRest(uint64_t Left, bool WorkersIdle, const ReadRules &R);

// A file read in order lets its pages go behind the reader every this
// many bytes when it is a device or larger than the cache may keep (0:
// never), so that it does not push everything else out.
uint64_t DropStep(const sys::File &F, const EngineTuning &T);

}  // namespace hexpry
