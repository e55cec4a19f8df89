// splits.cpp - the files scanned in ranges: making them, handing out
// their ranges, counting them done, and freeing them.
#include "splits.h"

#include <climits>
#include <new>

#include "tuning.h"

namespace hexpry {

SplitFile *SplitList::Make(uint64_t Seq, const sys::File &F, const sys::View *Map,
                           uint64_t Base, uint64_t Step, int Workers, int OpenerTag,
                           bool OpenerPrivate)
{
    uint64_t Size = F.Size - Base;
    if (Step == 0) {
        // many ranges per worker and none long, so that when a file is full
        // of matches the reports of whole ranges fit the budget side by side
        // and the writer finds them complete
        Step = Size / (tune::RangesPerWorker * uint64_t(Workers + 1));
        // ... but a file mapped and that large is split at its large pages
        Step = Step >= tune::MaxRangeSize && Map != nullptr ? tune::MapRangeSize
               : Step < tune::MinRangeSize                 ? tune::MinRangeSize
               : Step > tune::MaxRangeSize                 ? tune::MaxRangeSize
                                                           : Step;
        Step = (Step + tune::RangeStep - 1) / tune::RangeStep * tune::RangeStep;
    }
    // ranges aligned below Base may make one more
    const uint64_t Most = Map != nullptr ? uint64_t(MaxRanges) - 1 : uint64_t(MaxRanges);
    if ((Size + Step - 1) / Step > Most)
        Step = (Size + Most - 1) / Most;
    const uint64_t Origin = Map != nullptr ? Base / Step * Step : Base;
    uint64_t Count = (F.Size - Origin + Step - 1) / Step;
    if (Count < 2)
        return nullptr;
    SplitFile *Sp = new (std::nothrow) SplitFile;
    if (Sp == nullptr)
        return nullptr;
    Sp->Ranges = new (std::nothrow) Part[Count];
    if (Sp->Ranges == nullptr) {
        delete Sp;
        return nullptr;
    }
    Sp->Seq = Seq;
    Sp->F = F;
    if (Map != nullptr)
        Sp->Map = *Map;
    Sp->OpenerTag = OpenerTag;
    Sp->OpenerPrivate = OpenerPrivate;
    Sp->Base = Base;
    Sp->Origin = Origin;
    Sp->RangeSize = Step;
    Sp->Count = Count;
    // a mapped file's ranges are read from memory at its full speed, so
    // with few CPUs a few threads take all of the memory's bandwidth
    // (tune::MapScanners) and the others go to other files, or sleep
    const int Scanners = Workers > tune::MapScanners + 1 ? Workers : tune::MapScanners;
    Sp->MostHelpers = Map != nullptr ? Scanners - 1 : INT_MAX;
    std::lock_guard<Mutex> G(Mu);
    for (int i = 0; i < MaxSplits; i++)
        if (Listed[i] == nullptr) {
            Listed[i] = Sp;
            Sp->Listed = true;
            Recount(false, Sp);
            break;
        }
    return Sp;
}

// Whether a helper may take a range of Sp now (under Mu).
static bool Takeable(const SplitFile *Sp)
{
    return Sp->Listed && Sp->Helping < Sp->MostHelpers;
}

// Under Mu: Sp's standing in Open was Before; count it as it is now.
void SplitList::Recount(bool Before, const SplitFile *Sp)
{
    const bool After = Takeable(Sp);
    if (After && !Before)
        Open.fetch_add(1, std::memory_order_seq_cst);
    else if (Before && !After)
        Open.fetch_sub(1, std::memory_order_relaxed);
}

// Under Mu: hand out Sp's next range (to a helper: Helper); a file with
// none left is no longer listed.
bool SplitList::HandOut(SplitFile *Sp, uint64_t *Range, bool Helper)
{
    if (Sp->Next >= Sp->Count)
        return false;
    const bool Before = Takeable(Sp);
    *Range = Sp->Next++;
    if (Helper)
        Sp->Helping++;
    if (Sp->Next == Sp->Count)
        Unlist(Sp);
    Recount(Before, Sp);
    return true;
}

// Under Mu: Sp has no ranges left to hand out (the caller recounts).
void SplitList::Unlist(SplitFile *Sp)
{
    for (int i = 0; i < MaxSplits; i++)
        if (Listed[i] == Sp)
            Listed[i] = nullptr;
    Sp->Listed = false;
}

uint64_t SplitList::Cut(SplitFile *Sp)
{
    std::lock_guard<Mutex> G(Mu);
    uint64_t Taken = Sp->Next;
    if (Sp->Next < Sp->Count) {
        const bool Before = Takeable(Sp);
        Sp->Next = Sp->Count;
        Unlist(Sp);
        Recount(Before, Sp);
    }
    return Taken;
}

bool SplitList::Next(SplitFile *Sp, uint64_t *Range)
{
    std::lock_guard<Mutex> G(Mu);
    return HandOut(Sp, Range, false);
}

// A helper that needs a copy of the file opens it before it takes a
// range, so a range is never taken by a thread that could not read it.
// The copy is opened outside Mu, which every helper takes for every
// range: the file's count of helpers opening it keeps its opener from
// closing it meanwhile (the opener closes only once that count is 0).
bool SplitList::Take(const Helper &H, SplitFile **Sp, uint64_t *Range)
{
    std::unique_lock<Mutex> L(Mu);
    for (;;) {
        SplitFile *First = nullptr;
        for (int i = 0; i < MaxSplits; i++)
            if (Listed[i] != nullptr && !Listed[i]->NoHelpers && Takeable(Listed[i]) &&
                (First == nullptr || Listed[i]->Seq < First->Seq))
                First = Listed[i];
        if (First == nullptr)
            return false;
        if (H.CanRead(H.Ctx, First)) {
            *Sp = First;
            return HandOut(First, Range, true);
        }
        First->Opening.fetch_add(1, std::memory_order_seq_cst);
        L.unlock();
        bool Opened = H.Copy(H.Ctx, First);
        L.lock();
        if (!Opened)
            First->NoHelpers = true;  // its opener scans the rest
        // First may be freed as soon as the count is 0
        if (First->Opening.fetch_sub(1, std::memory_order_seq_cst) == 1) {
            std::lock_guard<Mutex> G(RangesMu);
            RangesDone.NotifyAll();
        }
    }
}

// A helper of a file that takes only so many stays with it to the end:
// its place, given up between two ranges, would be seen free for a moment
// by idle workers, which would wake or spin for it and mostly find it
// taken again.  A helper of any other file looks for the first file with
// ranges again, which the writer waits for.
bool SplitList::Continue(SplitFile *Sp, uint64_t *Range)
{
    std::lock_guard<Mutex> G(Mu);
    const bool Before = Takeable(Sp);
    if (Sp->MostHelpers != INT_MAX && Sp->Next < Sp->Count) {
        *Range = Sp->Next++;
        if (Sp->Next == Sp->Count)
            Unlist(Sp);
        Recount(Before, Sp);
        return true;
    }
    Sp->Helping--;
    Recount(Before, Sp);
    return false;
}

void SplitList::Finished(SplitFile *Sp)
{
    const uint64_t Count = Sp->Count;  // read while Sp is sure to be there
    if (Sp->Finished.fetch_add(1, std::memory_order_acq_rel) + 1 == Count) {
        // the last range: its opener may be waiting to close the file
        std::lock_guard<Mutex> G(RangesMu);
        RangesDone.NotifyAll();
    }
}

// A range is a few hundred microseconds at most: the opener spins a
// little before it sleeps.
void SplitList::WaitForRanges(SplitFile *Sp)
{
    auto AllDone = [Sp] {
        return Sp->Finished.load(std::memory_order_acquire) == Sp->Count &&
               Sp->Opening.load(std::memory_order_seq_cst) == 0;
    };
    for (int Spin = 0; Spin < tune::OpenerSpins && !AllDone(); Spin++)
        sys::Relax();
    if (!AllDone()) {
        std::unique_lock<Mutex> L(RangesMu);
        while (!AllDone())
            RangesDone.Wait(L);
    }
}

void SplitList::Free(SplitFile *Sp)
{
    delete[] Sp->Ranges;
    delete Sp;
}

}  // namespace hexpry
