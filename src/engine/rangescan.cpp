// rangescan.cpp - scanning large files in ranges side by side.
#include "rangescan.h"

#include "gate.h"
#include "kernels/kernels.h"
#include "output.h"
#include "pool.h"
#include "readchoice.h"
#include "reporters.h"
#include "ring.h"
#include "scan.h"
#include "writer.h"

namespace hexpry {

SplitFile *RangeScan::Split(uint64_t Seq, const sys::File &F, const sys::View *Map,
                            uint64_t Base, const Scratch &S)
{
    // in small pages, reads side by side cost less than the mapping (5 CPUs
    // over a 2 GiB cached file: 0.7 of its wall and CPU time)
    const bool Mapped = Map != nullptr && MapPays(*Map, Test);
    SplitFile *Sp = Splits.Make(Seq, F, Mapped ? Map : nullptr, Base, Tun.RangeSize, Workers,
                                S.Tag, S.Private);
    if (Sp != nullptr && Map != nullptr && !Mapped) {
        sys::View Spare = *Map;  // the caller's, which it no longer uses
        sys::Unmap(Spare);
    }
    return Sp;
}

void RangeScan::ScanAll(SplitFile *Sp, Outcome Before, Scratch &S)
{
    const uint64_t Seq = Sp->Seq;
    Ring::Output &O = R.Out(Seq);
    O.Split.store(Sp, std::memory_order_seq_cst);
    Publish(O.Whole, Before);
    Wr.Poke(KeyOf(Seq, 0));
    Workers_.Nudge();
    // the opener hands out the ranges in order to the end, so the one the
    // writer needs is always taken by someone
    uint64_t Range;
    while (Splits.Next(Sp, &Range))
        ScanRangeOf(Sp, Range, S);
    Finish(Sp);
}

bool RangeScan::HelpOne(Scratch &S)
{
    SplitFile *Sp;
    uint64_t Range;
    if (!Take(S, &Sp, &Range))
        return false;
    // the helper of a mapped file stays with it until its ranges are all
    // handed out
    for (;;) {
        ScanRangeWith(Sp, Range, *FileFor(Sp, S), S);
        const bool More = Splits.Continue(Sp, &Range);
        Splits.Finished(Sp);  // Sp stays while the range taken is not
        if (!More)
            return true;
    }
}

uint64_t RangeScan::CutFn(void *Ctx, SplitFile *Sp)
{
    return static_cast<RangeScan *>(Ctx)->Splits.Cut(Sp);
}

// A range of the first file in ranges that S's thread can read, opening
// a copy of that file first where the thread needs one.
bool RangeScan::Take(Scratch &S, SplitFile **Sp, uint64_t *Range)
{
    struct Ctx {
        RangeScan *RS;
        Scratch *S;
    } C = {this, &S};
    const SplitList::Helper H = {
        &C,
        [](void *P, SplitFile *F) {
            Ctx *C = static_cast<Ctx *>(P);
            return C->RS->FileFor(F, *C->S) != nullptr;
        },
        [](void *P, SplitFile *F) {
            Ctx *C = static_cast<Ctx *>(P);
            const uint64_t Seq = F->Seq;
            C->S->DropCopy();
            if (C->RS->Test.NoCopies || !sys::ReopenFrom(F->OpenerTag, F->F, &C->S->Copy))
                return false;
            C->S->CopyOf = Seq;
            return true;
        },
    };
    return Splits.Take(H, Sp, Range);
}

// The file to read Sp's ranges from in S's thread: the opener's own where
// both threads use one table, else the copy that S opened of it (see
// Take); nullptr when S has none yet.
const sys::File *RangeScan::FileFor(SplitFile *Sp, Scratch &S)
{
    if (S.Tag == Sp->OpenerTag || (!S.Private && !Sp->OpenerPrivate))
        return &Sp->F;
    if (S.CopyOf == Sp->Seq)
        return &S.Copy;
    return nullptr;
}

// Scan range Index of Sp, taken by S's thread: the opener's, or one that
// helps and holds its copy already.  Sp may be freed as soon as the
// range is counted finished.
void RangeScan::ScanRangeOf(SplitFile *Sp, uint64_t Index, Scratch &S)
{
    ScanRangeWith(Sp, Index, *FileFor(Sp, S), S);
    Splits.Finished(Sp);
}

// The matches that start in range Index, reading up to Length - 1 bytes
// past its end; the last range reads to the file's end, wherever that is
// by then.  Publishes the range's part.
void RangeScan::ScanRangeWith(SplitFile *Sp, uint64_t Index, const sys::File &File, Scratch &S)
{
    Part &P = Sp->Ranges[Index];
    const uint64_t Seq = Sp->Seq;
    const PartKey Key = KeyOf(Seq, Index + 1);
    Outcome Res = Outcome::Ok;
    if (Out.Failed())
        Sp->Abandoned.store(true, std::memory_order_seq_cst);  // nothing more to write
    if (!Sp->Abandoned.load(std::memory_order_acquire) && !Wr.Halts(Key)) {
        const Finder &F = *R.FinderOf(Seq);
        uint64_t Start = RangeStart(*Sp, Index);
        uint64_t End = RangeEnd(*Sp, Index);
        uint64_t Stop = RangeStop(End, Sp->F.Size, F.Length());
        PartReporter Rep(Bud, P, Key, &Sp->Abandoned, Wr);
        ScanEnd E;
        if (Sp->Map.Data != nullptr && !Sp->Dense.load(std::memory_order_relaxed) &&
            TakeMapped()) {
            MappedScan How;
            // one chunk: its pages are brought in and let go of at once, as
            // each letting go stops every CPU running the process's threads;
            // until a range has shown the offsets sparse, a short first
            // chunk looks at them, so that output dense with offsets goes
            // to reads after a MiB, not a whole range (through a pipe, the
            // mapped ranges in flight took a third longer than reads)
            How.Chunk = size_t(Stop - Start);
            if (!Sp->Sparse.load(std::memory_order_relaxed))
                How.FirstChunk = size_t(tune::MapDensityLook);
            How.Sparse = Tun.MapSparse;
            How.Start = Start;
            How.Stop = Stop;
            How.Abandoned = &Sp->Abandoned;
            E = ScanMapped(F, File, Sp->Map, How, S.Buf, Tun.ReadBlock, Rep);
            if (How.Dense)
                Sp->Dense.store(true, std::memory_order_relaxed);
            else if (E == ScanEnd::End)
                Sp->Sparse.store(true, std::memory_order_relaxed);
            MappedNow.fetch_sub(1, std::memory_order_relaxed);
        } else {
            E = ScanRange(F, File, Start, Stop, S.Buf, Tun.ReadBlock, Rep, &Sp->Abandoned);
        }
        Rep.Finish();
        Res = OutcomeOf(E, Rep);
    }
    Publish(P, Res);
    Wr.Poke(Key);
}

// Whether the range about to be scanned may go through the mapping: one
// more mapped range is held, if the ranges mapped now leave room for it.
bool RangeScan::TakeMapped()
{
    if (MappedNow.fetch_add(1, std::memory_order_relaxed) < tune::MapHeldRanges)
        return true;
    MappedNow.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

// The opener, once every range is handed out: wait for the helpers' last
// ranges and for any helper still opening its copy, then unmap the file
// and close it in its own table, and tell the writer, which frees Sp.
void RangeScan::Finish(SplitFile *Sp)
{
    Splits.WaitForRanges(Sp);
    const uint64_t Seq = Sp->Seq;
    sys::Unmap(Sp->Map);
    sys::Close(Sp->F);
    if (Fds != nullptr)
        Fds->Release();
    Sp->Closed.store(true, std::memory_order_seq_cst);
    Wr.Poke(KeyOf(Seq, 0));
}

}  // namespace hexpry
