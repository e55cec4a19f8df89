// filejob.cpp - the workers' side of the engine: taking a file, opening
// it within the descriptor budget, scanning it whole or in ranges, and
// publishing each part's report for the writer.
#include <string.h>

#include <new>

#include "engine.h"
#include "messages.h"
#include "kernels/kernels.h"
#include "progress.h"
#include "reporters.h"

namespace hexpry {

void Engine::BeginFn(void *Ctx, int Index)
{
    Engine *E = static_cast<Engine *>(Ctx);
    Scratch &S = E->Theirs[Index];
    S.Tag = sys::ThreadTag();
}

// A worker that has opened a few files takes a descriptor table and
// credentials of its own, so that its opens and closes stop sharing a
// lock and a count with every other thread.  Taking them costs as much as
// a few opens, so a worker that is woken for a file or two never does.
// Called between files, while S holds none.
void Engine::OwnCopies(Scratch &S)
{
    S.Isolated = true;
    S.Private = OwnTables && sys::OwnDescriptorTable();
    sys::OwnCredentials();
}

bool Engine::WorkFn(void *Ctx, int Index)
{
    Engine *E = static_cast<Engine *>(Ctx);
    return E->RunOne(E->Theirs[Index], true);
}

bool Engine::HasWorkFn(void *Ctx)
{
    Engine *E = static_cast<Engine *>(Ctx);
    return (E->R.Untaken() && E->OpenersFree()) ||
           E->Splits.HasRanges();
}

// One piece of work: a range of a file being split comes first, as that
// file comes first in the walker's order; then the next new file, when
// the threads opening files are not as many as may be.  A thread that
// has scanned a file looks again, so a file left untaken while the
// openers were all busy is taken by the first of them to finish.  Where
// openers are counted, a worker (Stay) keeps its place among them from
// file to file while files are waiting: given up between two files, the
// place would go to a sleeper woken for it, and the worker would sleep.
bool Engine::RunOne(Scratch &S, bool Stay)
{
    SplitFile *Sp;
    uint64_t Range, Seq;
    if (Splits.MayHaveRanges() && TakeRange(S, &Sp, &Range)) {
        ScanRangeOf(Sp, Range, S);
        return true;
    }
    DropCopy(S);
    if (MaxOpeners > 0 && Opening.fetch_add(1, std::memory_order_seq_cst) >= MaxOpeners) {
        Opening.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    bool Took = false;
    while (R.Take(&Seq)) {
        Took = true;
        if (!S.Isolated && &S != &Own && ++S.Opened > Tun.SharedOpens)
            OwnCopies(S);
        ScanFile(Seq, S);
        if (!Stay || MaxOpeners == 0 || Splits.MayHaveRanges())
            break;
    }
    if (MaxOpeners > 0)
        Opening.fetch_sub(1, std::memory_order_seq_cst);
    return Took;
}

void Engine::DropCopy(Scratch &S)
{
    if (S.CopyOf != NoCopy) {
        sys::Close(S.Copy);
        S.CopyOf = NoCopy;
    }
}

// The file to read Sp's ranges from in S's thread: the opener's own where
// both threads use one table, else the copy that S opened of it (see
// TakeRange); nullptr when S has none yet.
const sys::File *Engine::FileFor(SplitFile *Sp, Scratch &S)
{
    if (S.Tag == Sp->OpenerTag || (!S.Private && !Sp->OpenerPrivate))
        return &Sp->F;
    if (S.CopyOf == Sp->Seq)
        return &S.Copy;
    return nullptr;
}

// Open Path, waiting for a descriptor when the budget or the system has
// none: running out of them is a wait, never an unopenable file.
sys::OpenResult Engine::OpenFile(uint64_t Seq, const char *Path, sys::File *F)
{
    if (UseGate)
        Fds.Acquire(Seq);
    sys::OpenResult Res;
    // descriptors come free as other files are closed and the walk moves
    // on; only when the run holds none is the file unopenable
    while ((Res = sys::OpenForScan(Path, F)) == sys::OpenResult::NoDescriptor)
        if (!sys::AwaitDescriptor())
            break;
    if (Res != sys::OpenResult::Ok && UseGate)
        Fds.Release();
    return Res;
}

void Engine::CloseFile(sys::File &F)
{
    sys::Close(F);
    if (UseGate)
        Fds.Release();
}

namespace {

void Publish(Part &P, Outcome Res)
{
    P.Result = Res;
    P.Done.store(1, std::memory_order_seq_cst);
}

Outcome OutcomeOf(ScanEnd E, const PartReporter &Rep)
{
    if (E == ScanEnd::Error)
        return Outcome::ReadFailed;
    if (E == ScanEnd::Short)
        return Outcome::CutShort;
    if (E == ScanEnd::Stopped)
        return Outcome::Ok;  // abandoned: the writer drops it anyway
    return Rep.OutOfMemory() ? Outcome::NoMemory : Outcome::Ok;
}

}  // namespace

void Engine::ScanFile(uint64_t Seq, Scratch &S)
{
    Ring::Output &O = R.Out(Seq);
    const char *Path = R.Path(Seq);
    const Finder &F = *R.FinderOf(Seq);
    if (Out.Failed() || Wr.Halting()) {
        // nothing more can be written: the file is passed over unread, so
        // the queue drains at once and the run ends
        Publish(O.Whole, Outcome::Ok);
        Wr.Poke(KeyOf(Seq, 0));
        return;
    }
    sys::File File;
    sys::OpenResult Opened = OpenFile(Seq, Path, &File);
    if (Opened != sys::OpenResult::Ok) {
        Publish(O.Whole, Opened == sys::OpenResult::Skipped ? Outcome::Ok : Outcome::OpenFailed);
        Wr.Poke(KeyOf(Seq, 0));
        return;
    }
    if (Seq == 0 && File.Sized)
        Pace().FirstSize(File.Size);
    if (ReadInOrder(File)) {
        // one stream from the device; the other workers take other files
        PartReporter Rep(Bud, O.Whole, KeyOf(Seq, 0), nullptr, Wr);
        ScanEnd E = ScanStream(F, File, S.Buf, Tun.ReadBlock, Rep, DropStep(File));
        Rep.Finish();
        CloseFile(File);
        Publish(O.Whole, OutcomeOf(E, Rep));
        Wr.Poke(KeyOf(Seq, 0));
        return;
    }
    // a large file is shared out in ranges when others are idle or soon
    // will be; else it is read whole, and what is left of it is shared out
    // if workers fall idle meanwhile.  Splitting a file while every worker
    // is busy gains nothing and costs: over /usr with every CPU, a tenth
    // more CPU time when every file of 8 MiB or more was split.
    if (File.Sized && File.Size >= Tun.SplitFrom && !Test.SplitLate &&
        (File.Size >= Test.SplitAlways || Workers_.Sleeping() > 0 || !R.Untaken())) {
        SplitFile *Sp = MakeSplit(Seq, File, 0, S);
        if (Sp != nullptr) {
            ScanInRanges(Sp, Outcome::Ok, S);
            return;
        }
    }
    PartReporter Rep(Bud, O.Whole, KeyOf(Seq, 0), nullptr, Wr);
    const HandOffProbe Probe{WantsHelpFn, this};
    uint64_t Rest = 0;
    ScanEnd E = ScanWhole(F, File, S.Buf, Tun.ReadBlock, Rep, &Probe, &Rest);
    SplitFile *Sp = nullptr;
    if (E == ScanEnd::HandedOff && (Sp = MakeSplit(Seq, File, Rest, S)) == nullptr)
        E = ScanRange(F, File, Rest, UINT64_MAX, S.Buf, Tun.ReadBlock, Rep, nullptr);
    Rep.Finish();
    if (Sp != nullptr) {
        ScanInRanges(Sp, OutcomeOf(ScanEnd::End, Rep), S);
        return;
    }
    CloseFile(File);
    Publish(O.Whole, E == ScanEnd::Error ? Outcome::ReadFailed : OutcomeOf(E, Rep));
    Wr.Poke(KeyOf(Seq, 0));
}

// Asked after each block of a file read whole: share out the rest?
bool Engine::WantsHelpFn(void *Ctx, uint64_t Left)
{
    Engine *E = static_cast<Engine *>(Ctx);
    return Left >= E->Tun.SplitFrom && (E->Test.SplitLate || E->Workers_.Sleeping() > 0);
}

// Publish Sp, then the file's own part (Before: how the bytes before the
// ranges went), and scan ranges with the helpers until none is left.
void Engine::ScanInRanges(SplitFile *Sp, Outcome Before, Scratch &S)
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
    while (NextRange(Sp, &Range))
        ScanRangeOf(Sp, Range, S);
    FinishSplit(Sp);
}

SplitFile *Engine::MakeSplit(uint64_t Seq, const sys::File &F, uint64_t Base, const Scratch &S)
{
    return Splits.Make(Seq, F, Base, Tun.RangeSize, Workers, S.Tag, S.Private);
}

// The writer, as the run ends by an interrupt.
uint64_t Engine::CutFn(void *Ctx, SplitFile *Sp)
{
    return static_cast<Engine *>(Ctx)->Splits.Cut(Sp);
}

bool Engine::NextRange(SplitFile *Sp, uint64_t *Range)
{
    return Splits.Next(Sp, Range);
}

// A range of the first file in ranges that S's thread can read, opening
// a copy of that file first where the thread needs one.
bool Engine::TakeRange(Scratch &S, SplitFile **Sp, uint64_t *Range)
{
    struct Ctx {
        Engine *E;
        Scratch *S;
    } C = {this, &S};
    const SplitList::Helper H = {
        &C,
        [](void *P, SplitFile *F) {
            Ctx *C = static_cast<Ctx *>(P);
            return C->E->FileFor(F, *C->S) != nullptr;
        },
        [](void *P, SplitFile *F) {
            Ctx *C = static_cast<Ctx *>(P);
            const uint64_t Seq = F->Seq;
            C->E->DropCopy(*C->S);
            if (C->E->Test.NoCopies || !sys::ReopenFrom(F->OpenerTag, F->F, &C->S->Copy))
                return false;
            C->S->CopyOf = Seq;
            return true;
        },
    };
    return Splits.Take(H, Sp, Range);
}

// Scan range Index of Sp, taken by S's thread: the opener's, or one that
// helps and holds its copy already.  Sp may be freed as soon as the
// range is counted finished.
void Engine::ScanRangeOf(SplitFile *Sp, uint64_t Index, Scratch &S)
{
    ScanRangeWith(Sp, Index, *FileFor(Sp, S), S);
    Splits.Finished(Sp);
}

// The matches that start in range Index, reading up to Length - 1 bytes
// past its end; the last range reads to the file's end, wherever that is
// by then.  Publishes the range's part.
void Engine::ScanRangeWith(SplitFile *Sp, uint64_t Index, const sys::File &File, Scratch &S)
{
    Part &P = Sp->Ranges[Index];
    const uint64_t Seq = Sp->Seq;
    const PartKey Key = KeyOf(Seq, Index + 1);
    Outcome Res = Outcome::Ok;
    if (Out.Failed())
        Sp->Abandoned.store(true, std::memory_order_seq_cst);  // nothing more to write
    if (!Sp->Abandoned.load(std::memory_order_acquire) && !Wr.Halts(Key)) {
        const Finder &F = *R.FinderOf(Seq);
        uint64_t Start = Sp->Base + Index * Sp->RangeSize;
        uint64_t End = Start + Sp->RangeSize < Sp->F.Size ? Start + Sp->RangeSize : Sp->F.Size;
        uint64_t Stop = RangeStop(End, Sp->F.Size, F.Length());
        PartReporter Rep(Bud, P, Key, &Sp->Abandoned, Wr);
        ScanEnd E = ScanRange(F, File, Start, Stop, S.Buf, Tun.ReadBlock, Rep, &Sp->Abandoned);
        Rep.Finish();
        Res = OutcomeOf(E, Rep);
    }
    Publish(P, Res);
    Wr.Poke(Key);
}

// The opener, once every range is handed out: wait for the helpers' last
// ranges and for any helper still opening its copy, then close the file
// in its own table and tell the writer, which frees Sp.
void Engine::FinishSplit(SplitFile *Sp)
{
    Splits.WaitForRanges(Sp);
    const uint64_t Seq = Sp->Seq;
    CloseFile(Sp->F);
    Sp->Closed.store(true, std::memory_order_seq_cst);
    Wr.Poke(KeyOf(Seq, 0));
}

// One usable CPU, or the first few files: scan in the walker's thread
// and write at once.
bool Engine::ScanInline(const char *Path, const Finder &F, bool MayHandOver)
{
    sys::File File;
    sys::OpenResult Res;
    do
        Res = sys::OpenForScan(Path, &File);
    while (Res == sys::OpenResult::NoDescriptor && sys::AwaitDescriptor());
    if (Res != sys::OpenResult::Ok) {
        if (Res != sys::OpenResult::Skipped)
            Out.PutMessage(MSG_OPEN_FAILED, Path);
        return true;
    }
    if (MayHandOver && File.Sized && File.Size >= Tun.SplitFrom) {
        sys::Close(File);
        return false;
    }
    DirectReporter Rep(Out, Path);
    ScanEnd E = ScanAlone(F, File, Own.Buf, Rep);
    sys::Close(File);
    if (E == ScanEnd::Error)
        Out.PutMessage(MSG_READ_FAILED, Path);
    if (Terminal)
        Out.Flush();
    return true;
}

}  // namespace hexpry
