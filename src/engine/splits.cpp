// splits.cpp - the files scanned in ranges: making them, handing out
// their ranges, counting them done, and freeing them.
#include "splits.h"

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
    std::lock_guard<Mutex> G(Mu);
    for (int i = 0; i < MaxSplits; i++)
        if (Listed[i] == nullptr) {
            Listed[i] = Sp;
            Open.fetch_add(1, std::memory_order_seq_cst);
            break;
        }
    return Sp;
}

// Under Mu: hand out Sp's next range; a file with none left is no longer
// listed.
bool SplitList::HandOut(SplitFile *Sp, uint64_t *Range)
{
    if (Sp->Next >= Sp->Count)
        return false;
    *Range = Sp->Next++;
    if (Sp->Next == Sp->Count)
        Unlist(Sp);
    return true;
}

// Under Mu: Sp has no ranges left to hand out.
void SplitList::Unlist(SplitFile *Sp)
{
    for (int i = 0; i < MaxSplits; i++)
        if (Listed[i] == Sp) {
            Listed[i] = nullptr;
            Open.fetch_sub(1, std::memory_order_relaxed);
        }
}

uint64_t SplitList::Cut(SplitFile *Sp)
{
    std::lock_guard<Mutex> G(Mu);
    uint64_t Taken = Sp->Next;
    if (Sp->Next < Sp->Count) {
        Sp->Next = Sp->Count;
        Unlist(Sp);
    }
    return Taken;
}

bool SplitList::Next(SplitFile *Sp, uint64_t *Range)
{
    std::lock_guard<Mutex> G(Mu);
    return HandOut(Sp, Range);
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
            if (Listed[i] != nullptr && !Listed[i]->NoHelpers &&
                (First == nullptr || Listed[i]->Seq < First->Seq))
                First = Listed[i];
        if (First == nullptr)
            return false;
        if (H.CanRead(H.Ctx, First)) {
            *Sp = First;
            return HandOut(First, Range);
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
