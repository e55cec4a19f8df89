// scan.h - searching a whole file or a range of one by reading blocks,
// handing every offset found to a reporter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "system.h"

namespace hexpry {

// Bytes of scratch a block scan needs beside the block itself: room for
// the carried tail of the previous block, and for putting each read at an
// aligned point (ReadAlign) after it.
enum { ReadAlign = 64, CarryRoom = MaxPatternLength + ReadAlign };

// Receives the offsets of one scan, relative to a base the scan sets,
// and hears of each block scanned (TickFn, when there is one: false stops
// the scan there, with every offset of the bytes read reported).
class Reporter {
public:
    void SetBase(uint64_t B) { Base = B; }
    MatchSink Sink() { return MatchSink{Fn, this}; }
    bool Tick(size_t Bytes) { return TickFn == nullptr || TickFn(this, Bytes); }

protected:
    explicit Reporter(void (*Fn)(void *, size_t), bool (*TickFn)(void *, size_t) = nullptr)
        : Fn(Fn), TickFn(TickFn)
    {
    }
    uint64_t Base = 0;

private:
    void (*Fn)(void *, size_t);
    bool (*TickFn)(void *, size_t);
};

enum class ScanEnd { End, Error, Short, Stopped, HandedOff };

// Asked after each block of a file of known size, with the bytes left to
// read: true ends the scan there, so that the rest can be shared out.
struct HandOffProbe {
    bool (*Want)(void *Ctx, uint64_t Left);
    void *Ctx;
};

// Read the file from where it stands to its end in blocks of BlockSize
// into Scratch (BlockSize + CarryRoom bytes), reporting every match.
// HandedOff: Probe asked for the rest; every match that starts before
// *Rest is reported, and none from there on.
ScanEnd ScanWhole(const Finder &F, const sys::File &File, unsigned char *Scratch,
                  size_t BlockSize, Reporter &R, const HandOffProbe *Probe = nullptr,
                  uint64_t *Rest = nullptr);

// Where the scan of the range [Start, End) of a file of Size bytes stops
// reading, so that each match that starts in the range is seen whole and
// none that starts after it: Length - 1 bytes past End, or the file's end;
// the last range (End at Size) reads to wherever the file ends by then.
inline uint64_t RangeStop(uint64_t End, uint64_t Size, int Length)
{
    if (End >= Size)
        return UINT64_MAX;
    uint64_t Stop = End + uint64_t(Length) - 1;
    return Stop < Size ? Stop : Size;
}

// Read the bytes [Start, Stop) of a sized file by offset (Stop may be
// UINT64_MAX: to its end) and report the matches lying wholly inside
// them.  Short: the file ended before Stop.  Stopped: *Abandoned was set,
// or the reporter stopped the scan.
ScanEnd ScanRange(const Finder &F, const sys::File &File, uint64_t Start,
                  uint64_t Stop, unsigned char *Scratch, size_t BlockSize,
                  Reporter &R, const std::atomic<bool> *Abandoned);

// Read a sized file from its start to its end in order, as a disk likes
// it, reporting every match.  DropEvery > 0: every DropEvery bytes, the
// pages already scanned are let go from the cache.
ScanEnd ScanStream(const Finder &F, const sys::File &File, unsigned char *Scratch,
                   size_t BlockSize, Reporter &R, uint64_t DropEvery);

// Scan a sized file through a mapping V of it (mapscan.cpp), Chunk bytes
// at a time, with Scratch (BlockSize + CarryRoom bytes) holding a chunk's
// offsets until the file is seen still to cover them.  A file cut short
// meanwhile, or grown, is read on from the first offset not reported, so
// that the scan ends as ScanWhole's would: never an offset from past the
// file's end.
// Sparse > 0: once a chunk holds more than one offset per Sparse bytes,
// the rest is read (holding them costs more than the copy).
ScanEnd ScanMapped(const Finder &F, const sys::File &File, const sys::View &V, size_t Chunk,
                   size_t Sparse, unsigned char *Scratch, size_t BlockSize, Reporter &R);

// The same over the bytes [Start, Stop) of the file, as ScanRange reads
// them (Stop may be UINT64_MAX: to its end, wherever that is by then),
// and stopped as ScanRange is by *Abandoned.  Only the bytes where the
// range's matches start are read through the mapping, so that a scan
// touches no page of the next range; its offsets are checked against the
// file's size, a fault in reading ends its mapped scan, and the matches
// that reach past those bytes are read by offset.
struct MappedScan {
    size_t Chunk = 0;
    size_t FirstChunk = 0;  // the first chunk's length, where it is shorter:
                            // a look at how dense the offsets are
    size_t Sparse = 0;
    uint64_t Start = 0;
    uint64_t Stop = UINT64_MAX;
    const std::atomic<bool> *Abandoned = nullptr;
    bool Dense = false;  // set by the scan: a chunk's offsets were too
                         // dense, and the rest was read
};
ScanEnd ScanMapped(const Finder &F, const sys::File &File, const sys::View &V, MappedScan &How,
                   unsigned char *Scratch, size_t BlockSize, Reporter &R);

}  // namespace hexpry
