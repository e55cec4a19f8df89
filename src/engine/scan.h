// scan.h - searching a whole file or a range of one by reading blocks,
// and the two ways a scan hands on the offsets it finds: into report
// blocks for the ordered writer, or straight to the output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "parts.h"
#include "system.h"

namespace hexpry {

class Budget;
class Output;
class Writer;

// Bytes of scratch a block scan needs beside the block itself: room for
// the carried tail of the previous block.
enum { CarryRoom = MaxPatternLength };

// Receives the offsets of one scan, relative to a base the scan sets.
class Reporter {
public:
    void SetBase(uint64_t B) { Base = B; }
    MatchSink Sink() { return MatchSink{Fn, this}; }

protected:
    explicit Reporter(void (*Fn)(void *, size_t)) : Fn(Fn) {}
    uint64_t Base = 0;

private:
    void (*Fn)(void *, size_t);
};

// Formats one part's offsets into blocks taken from the budget and links
// each full block to the part, for the writer.
class PartReporter : public Reporter {
public:
    PartReporter(Budget &B, Part &P, PartKey Key,
                 const std::atomic<bool> *Abandoned, Writer &W);
    // Hand on the last block.
    void Finish();
    // The report could not be kept (no memory) or is no longer wanted.
    bool Dropped() const { return Gone; }

private:
    static void OnMatch(void *Ctx, size_t Pos);
    void NextBlock();

    Budget &Bud;
    Part &P;
    PartKey Key;
    const std::atomic<bool> *Abandoned;
    Writer &W;
    Block *Last = nullptr;  // linked already
    Block *Cur = nullptr;
    size_t NextCap = 256;
    bool Gone = false;
};

// Writes one file's offsets straight to the output, the header first.
class DirectReporter : public Reporter {
public:
    DirectReporter(Output &O, const char *Path);
    bool Reported() const { return HeaderDone; }

private:
    static void OnMatch(void *Ctx, size_t Pos);
    Output &O;
    const char *Path;
    bool HeaderDone = false;
};

enum class ScanEnd { End, Error, Short, Stopped };

// Read the file from where it stands to its end in blocks of BlockSize
// into Scratch (BlockSize + CarryRoom bytes), reporting every match.
ScanEnd ScanWhole(const Finder &F, const sys::File &File, unsigned char *Scratch,
                  size_t BlockSize, Reporter &R);

// Read the bytes [Start, Stop) of a sized file by offset (Stop may be
// UINT64_MAX: to its end) and report the matches lying wholly inside
// them.  Short: the file ended before Stop.  Stopped: *Stop was set.
ScanEnd ScanRange(const Finder &F, const sys::File &File, uint64_t Start,
                  uint64_t Stop, unsigned char *Scratch, size_t BlockSize,
                  Reporter &R, const std::atomic<bool> *Abandoned);

}  // namespace hexpry
