// rangescan.h - scanning large files in ranges side by side: the worker
// that opened a file splits it and scans its ranges in order to the end,
// while idle workers help with ranges of the first split file they can
// read; each range's report is a part of its own, published for the
// writer.  The files themselves, from split to free, are the SplitList's.
//
// A cached file large enough to be mapped has its ranges scanned through
// one mapping of it, made by the opener: such a range pays for no copy of
// a read.  So many at a time are mapped (tune::MapHeldRanges, for the
// pages they keep resident); a range taken beyond them is read.  Each
// mapped range holds its offsets until the
// file's size is seen to cover them, and a fault in reading (the file cut
// short meanwhile) ends the range's mapped scan, whose rest is then read
// by offset, so that a range ends as a read range would.
#pragma once

#include <atomic>
#include <cstdint>

#include "parts.h"
#include "scratch.h"
#include "splits.h"
#include "system.h"
#include "tuning.h"

namespace hexpry {

class Budget;
class Gate;
class Output;
class Pool;
class Ring;
class Writer;

class RangeScan {
public:
    RangeScan(const EngineTuning &Tun, const TestHooks &Test, Ring &R, Budget &Bud, Writer &Wr,
              Output &Out, Pool &P)
        : Tun(Tun), Test(Test), R(R), Bud(Bud), Wr(Wr), Out(Out), Workers_(P)
    {
    }

    // Once the pool is up: the workers there are to share ranges, and
    // the descriptor gate when files are opened through one (else
    // nullptr).
    void Start(int Workers, Gate *Fds)
    {
        this->Workers = Workers;
        this->Fds = Fds;
    }

    // The opener of F (the file Seq), in S's thread: split it from Base;
    // nullptr when it would make fewer than two ranges or no memory is
    // to be had.  With Map (F's mapping), the ranges are scanned through
    // it where that pays (MapPays: the cache holds F in large pages), else
    // read; once the split is made, Map is its own to unmap (when its
    // ranges are done, or at once when they are read).  Without one, or
    // when the split is not made, Map stays the caller's.
    SplitFile *Split(uint64_t Seq, const sys::File &F, const sys::View *Map, uint64_t Base,
                     const Scratch &S);

    // The opener: publish Sp, then the file's own part (Before: how the
    // bytes before the ranges went), scan ranges with the helpers until
    // none is left, and close the file.
    void ScanAll(SplitFile *Sp, Outcome Before, Scratch &S);

    // A helper: scan one range of the first split file S's thread can
    // read; false when there is none.
    bool HelpOne(Scratch &S);

    // Whether some file has ranges left: HasRanges in the one order of
    // seq_cst operations (a worker about to sleep), MayHaveRanges as a
    // cheap first look.
    bool HasRanges() const { return Splits.HasRanges(); }
    bool MayHaveRanges() const { return Splits.MayHaveRanges(); }

    // The writer, as the run ends by an interrupt (Writer::SetCutter).
    static uint64_t CutFn(void *Ctx, SplitFile *Sp);

private:
    bool Take(Scratch &S, SplitFile **Sp, uint64_t *Range);
    const sys::File *FileFor(SplitFile *Sp, Scratch &S);
    void ScanRangeOf(SplitFile *Sp, uint64_t Index, Scratch &S);
    void ScanRangeWith(SplitFile *Sp, uint64_t Index, const sys::File &File, Scratch &S);
    void Finish(SplitFile *Sp);
    bool TakeMapped();

    const EngineTuning &Tun;
    const TestHooks &Test;
    Ring &R;
    Budget &Bud;
    Writer &Wr;
    Output &Out;
    Pool &Workers_;
    int Workers = 0;
    Gate *Fds = nullptr;
    SplitList Splits;  // files being scanned in ranges
    // Ranges being scanned through a mapping now, of every split file
    // (tune::MapHeldRanges).
    std::atomic<int> MappedNow{0};
};

}  // namespace hexpry
