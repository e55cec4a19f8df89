// reporters.h - the two ways a scan hands on the offsets it finds: into
// report blocks for the ordered writer, or straight to the output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "parts.h"
#include "scan.h"
#include "tuning.h"

namespace hexpry {

class Budget;
class Output;
class Writer;

// Formats one part's offsets into blocks taken from the budget and links
// each full block to the part, for the writer.
class PartReporter : public Reporter {
public:
    PartReporter(Budget &B, Part &P, PartKey Key,
                 const std::atomic<bool> *Abandoned, Writer &W);
    // Hand on the last block.
    void Finish();
    // The report could not be kept for want of memory (not because the
    // part was abandoned, when it is no longer wanted anyway).
    bool OutOfMemory() const { return Starved; }

private:
    static void OnMatch(void *Ctx, size_t Pos);
    static bool OnBlock(void *Ctx, size_t Bytes);
    void NextBlock();
    void Link();

    Budget &Bud;
    Part &P;
    PartKey Key;
    const std::atomic<bool> *Abandoned;
    Writer &W;
    Block *Last = nullptr;  // linked already
    Block *Cur = nullptr;
    size_t NextCap = tune::FirstReportBlock;
    uint64_t Since = 0;    // when Cur was first seen holding lines
    bool Gone = false;     // no block could be had: the rest is not kept
    bool Starved = false;  // ... and that for want of memory
};

// Publish a part's outcome for the writer: Result before Done.
void Publish(Part &P, Outcome Res);

// How a part scanned into Rep went, from how its scan ended.
Outcome OutcomeOf(ScanEnd E, const PartReporter &Rep);

// Writes one file's offsets straight to the output, the header first,
// and tends it (see Progress) after every block.  An interrupt stops
// the scan.
class DirectReporter : public Reporter {
public:
    DirectReporter(Output &O, const char *Path);
    bool Reported() const { return HeaderDone; }

private:
    static void OnMatch(void *Ctx, size_t Pos);
    static bool OnBlock(void *Ctx, size_t Bytes);
    Output &O;
    const char *Path;
    bool HeaderDone = false;
};

}  // namespace hexpry
