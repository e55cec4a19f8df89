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

// One part's results.  First and Done are stored seq_cst by the scanning
// worker (PartReporter links First, FileJob ends with Done): the writer
// shows the key it waits for and then looks at them, the worker stores
// them and then looks for that key, and one of the two must see the
// other.  Result is written before Done.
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

// A file scanned in ranges (splits.h).
struct SplitFile;

}  // namespace hexpry
