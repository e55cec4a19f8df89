// parts.h - what a worker hands the ordered writer for one file or one
// range of a file: a chain of report blocks, then its outcome.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "system.h"

namespace hexpry {

// Report lines (offsets) of one part, in order.  The worker that scans
// the part links a block once it is full; the writer takes it from there.
struct Block {
    std::atomic<Block *> Next;
    uint32_t Len;
    uint32_t Cap;
    char Data[1];
};

enum class Outcome : uint8_t {
    Ok,           // scanned to its end
    OpenFailed,   // the file could not be opened
    ReadFailed,   // a read failed: "Error reading file"
    CutShort,     // the file ended before the part did: nothing after it
    NoMemory,     // no memory for its report: the run cannot go on
};

// One part's results.  First and Done are published with release by the
// scanning worker; Result is written before Done.
struct Part {
    std::atomic<Block *> First{nullptr};
    std::atomic<uint32_t> Done{0};
    Outcome Result = Outcome::Ok;
};

// The writer names what it waits for by a key: the file's sequence
// number and 0 for the file itself, or 1 + the index of one of its ranges.
typedef uint64_t PartKey;
inline PartKey KeyOf(uint64_t Seq, uint64_t Range) { return (Seq << 24) | Range; }
inline uint64_t RangeOf(PartKey Key) { return Key & ((uint64_t(1) << 24) - 1); }
enum : uint64_t { MaxRanges = (1u << 24) - 2 };

// The rest of a file, from Base, split into ranges scanned side by side:
// the whole file when it is split as it is opened, or what is left of it
// when workers fall idle while it is read.  Made by the worker that
// opened the file, and published before the file's own part, which holds
// the reports of the bytes before Base; freed by the writer once the
// opener has closed the file after every range is done.
struct SplitFile {
    uint64_t Seq = 0;
    sys::File F;                         // in the opener's table
    int OpenerTag = 0;                   // the opener's thread, and
    bool OpenerPrivate = false;          // whether its table is its own
    bool NoHelpers = false;              // F could not be opened again:
                                         // the opener scans what is left
                                         // (under the engine's split lock)
    uint64_t Base = 0;                   // where range 0 starts
    uint64_t RangeSize = 0;
    uint64_t Count = 0;
    uint64_t Next = 0;                   // the next range to hand out;
                                         // under the pool's split lock
    std::atomic<uint64_t> Finished{0};   // ranges scanned
    std::atomic<int> Opening{0};         // helpers opening F again: the
                                         // opener keeps F open till none is
    std::atomic<bool> Abandoned{false};  // the writer stopped reporting it
    std::atomic<bool> Closed{false};     // every range is done and the
                                         // opener has closed F
    Part *Ranges = nullptr;              // Count of them
};

}  // namespace hexpry
