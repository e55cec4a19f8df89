// fetch.cpp - the fetch stage (fetch.h).
#include "fetch.h"

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "ring.h"
#include "tuning.h"

namespace hexpry {

using tune::FetchStack;
using tune::FetchWarmStreak;

// Files the stage looks ahead while the tree may be cached: its first
// threads' lead.
constexpr int WarmReach = tune::FetchFirstThreads * tune::FetchLeadPerThread;

FetchStage::Setup FetchStage::Fitted(int Depth, int Listers, int Descriptors, bool Gated,
                                     size_t Space, size_t FirstBytes, bool Forced)
{
    const int Share = Descriptors / tune::FetchDescriptorShare;
    if (Gated)
        Depth = 0;
    Depth = std::min(Depth, Share);
    Listers = std::min(Listers, Share);
    if (Space != SIZE_MAX) {
        size_t Fit = Space / tune::FetchRoomShare / (FetchStack + tune::ThreadOverhead);
        if (Fit < size_t(Depth))
            Depth = int(Fit);
    }
    return Setup{Depth, Depth * tune::FetchLeadPerThread, Listers, FirstBytes, Forced};
}

void FetchStage::Init(const Ring &Files, const Setup &S)
{
    R = &Files;
    if (S.Depth < 1 || S.Lead < 1)
        return;
    // room for the files looked at while the tree may be cached; the
    // queue grows to its full size once the reads find it cold (Widen)
    size_t Room = 1;
    while (Room < size_t(std::min(S.Lead, WarmReach)))
        Room <<= 1;
    Queue = new (std::nothrow) Entry[Room];
    Threads = new (std::nothrow) sys::Thread *[size_t(S.Depth)];
    if (Queue == nullptr || Threads == nullptr) {
        delete[] Queue;
        delete[] Threads;
        Queue = nullptr;
        Threads = nullptr;
        return;  // the scanners read every file themselves
    }
    Mask = Room - 1;
    Depth = S.Depth;
    Lead = S.Lead;
    Listers = S.Listers;
    FirstBytes = S.FirstBytes;
    Forced = S.Forced;
    DormantSpan.store(tune::FetchFirstRest, std::memory_order_relaxed);
}

// Start threads until there are To of them; a thread that cannot be had
// leaves the stage with those it has.
void FetchStage::Grow(int To)
{
    if (To > Depth)
        To = Depth;
    while (Started < To) {
        sys::Thread *T = sys::StartThread(Main, this, FetchStack);
        if (T == nullptr) {
            Depth = Started;
            return;
        }
        Threads[Started++] = T;
    }
}

// Whether the first fetches found cold say how deep to go, and if so cut
// the depth where they say the device seeks.  A disk that turns has one
// head: past a few requests queued it gains little from reordering them,
// and reads of many files at once scatter it over the folder's extents
// where reading them near their walk's order keeps it close, so there
// the stage keeps only FetchSeekDepth threads and their lead.  The flag
// alone is not trusted, since virtual disks carry it whatever lies
// beneath (this machine's does); a median first fetch slower than a seek
// confirms it.  Path: a file of
// the tree.
bool FetchStage::Sized(const char *Path)
{
    std::lock_guard<Mutex> G(Mu);
    if (Samples < tune::FetchLatencySamples)
        return false;
    if (SizedDone)
        return true;
    SizedDone = true;
    std::nth_element(Latency, Latency + Samples / 2, Latency + Samples);
    if (Latency[Samples / 2] >= tune::FetchSeekMicros && sys::Rotational(Path) &&
        Depth > tune::FetchSeekDepth)
        Depth = tune::FetchSeekDepth;
    return true;
}

void FetchStage::FeedSlow()
{
    const uint64_t Pub = R->Published();
    if (Next >= Pub)
        return;
    if (Started == 0 && !Forced && !sys::ReadsFoundCold()) {
        Next = Pub;  // every read so far found its bytes in memory
        return;
    }
    if (!Forced) {
        // resting over all that is published: done without a look at the
        // scanners' count, a line each scanner writes at every file it
        // takes, which the walker, feeding the stage at every file it
        // publishes, would otherwise miss in its cache each time
        const uint64_t Rest = DormantUntil.load(std::memory_order_relaxed);
        if (Next < Rest && Pub <= Rest) {
            Next = Pub;
            return;
        }
    }
    const uint64_t Taken = R->Taken();
    if (Next < Taken)
        Next = Taken;  // the scanners are there already
    if (!Forced && Next < DormantUntil.load(std::memory_order_relaxed)) {
        Next = Pub;  // resting: the tree has been found cached
        return;
    }
    // while the reads find the tree cached the stage looks at no more than
    // its first threads' lead, so that a warm tree costs a few opens and
    // path copies; while they find it cold it takes every file published,
    // as far as its queue holds, and the fetching threads keep to the lead
    // (Run): the walker's thread feeds it only between its own files and
    // listings, and a stage fed no further than the lead ran dry whenever
    // the walker waited for a listing or scanned a large file
    const bool Cold = Forced || (LastCold.load(std::memory_order_relaxed) && FoundCold());
    const uint64_t Until = Cold ? Pub : std::min(Pub, Taken + uint64_t(std::min(Lead, WarmReach)));
    if (Next >= Until)
        return;
    if (Started == 0)
        Grow(Forced ? Depth : tune::FetchFirstThreads);
    else if (Started < Depth && FoundCold() && Sized(R->Path(Next)))
        Grow(Depth);
    if (!Widened && (Forced || FoundCold())) {
        Widened = true;
        sys::ListWide(Listers);
    }
    if (Started == 0)
        return;
    std::lock_guard<Mutex> G(Mu);
    if (Cold && Mask + 1 < size_t(Lead) * tune::FetchQueueLeads)
        Widen();
    // only the walker's thread writes the paths, so reading one of a file
    // the scanners may be taking meanwhile is safe
    for (; Next < Until && Tail - Head <= Mask; Next++, Tail++) {
        Entry &E = Queue[Tail & Mask];
        E.Seq = Next;
        try {
            E.Path.assign(R->Path(Next));
        } catch (const std::bad_alloc &) {
            Next = Until;  // without the memory, the scanners read them
            break;
        }
        // kept while the file is not yet taken (Next is not behind the
        // scanners): its folder may be let go once the scan is done with it
        E.Held = sys::HoldFound(R->FoundOf(Next));
    }
    if (!Pacing)
        WakeFor(Taken + uint64_t(Lead));
}

// Grow the queue to FetchQueueLeads leads of files, its entries kept in
// their places (under Mu); without the memory it stays as it is.
void FetchStage::Widen()
{
    size_t Room = Mask + 1;
    while (Room < size_t(Lead) * tune::FetchQueueLeads)
        Room <<= 1;
    Entry *Wider = new (std::nothrow) Entry[Room];
    if (Wider == nullptr)
        return;
    for (uint64_t I = Head; I < Tail; I++) {
        Entry &From = Queue[I & Mask];
        Entry &To = Wider[I & (Room - 1)];
        To.Seq = From.Seq;
        To.Path.swap(From.Path);
        To.Held = From.Held;
        From.Held = nullptr;
    }
    delete[] Queue;
    Queue = Wider;
    Mask = Room - 1;
}

// Wake a sleeping thread for each queued file before Limit, the lead's
// end: no more wake than have work (under Mu).
void FetchStage::WakeFor(uint64_t Limit)
{
    int Wake = 0;
    for (uint64_t I = Head; I < Tail && Wake < Waiting && Queue[I & Mask].Seq < Limit; I++)
        Wake++;
    for (int I = 0; I < Wake; I++)
        Work.NotifyOne();
}

void FetchStage::Main(void *Arg)
{
    static_cast<FetchStage *>(Arg)->Run();
}

// A fetching thread: take the next file in order and bring it in, unless
// the scanners have taken it already or the stage is resting.  A file a
// lead or more ahead of the scanners waits: one thread (the pacer) looks
// again every FetchPaceMs, as the scanners give no word of their
// progress, and wakes the others for the files it finds within the lead;
// the rest sleep until then.
void FetchStage::Run()
{
    std::string Path;
    std::unique_lock<Mutex> L(Mu);
    for (;;) {
        if (Stopping)
            return;
        if (Head == Tail || Pacing) {
            Waiting++;
            Work.Wait(L);
            Waiting--;
            continue;
        }
        Entry &E = Queue[Head & Mask];
        const uint64_t Seq = E.Seq;
        const uint64_t Taken = R->Taken();
        if (Seq >= Taken + uint64_t(Lead)) {
            Pacing = true;
            Pace.Wait(L, tune::FetchPaceMs);
            Pacing = false;
            WakeFor(R->Taken() + uint64_t(Lead));
            continue;
        }
        Path.swap(E.Path);  // each keeps the other's room for the next
        sys::Where Held = E.Held;
        E.Held = nullptr;
        Head++;
        L.unlock();
        if (Seq < Taken || (!Forced && Seq < DormantUntil.load(std::memory_order_relaxed))) {
            sys::DropFound(Held);
            L.lock();
            continue;
        }
        auto Start = std::chrono::steady_clock::now();
        sys::FetchResult Res = sys::FetchFirst(Path.c_str(), Held, FirstBytes);
        auto Took = std::chrono::steady_clock::now() - Start;
        sys::DropFound(Held);
        Note(Seq, Res);
        L.lock();
        if (Res == sys::FetchResult::Cold && Samples < tune::FetchLatencySamples)
            Latency[Samples++] = int(std::min<int64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Took).count(), INT32_MAX));
    }
}

// Keep count of what the reads found: a long run of files already in
// memory rests the stage for a while, longer each time it is found so.
void FetchStage::Note(uint64_t Seq, sys::FetchResult Res)
{
    if (Res != sys::FetchResult::Failed)
        LastCold.store(Res == sys::FetchResult::Cold, std::memory_order_relaxed);
    if (Res == sys::FetchResult::Cold) {
        ColdReads.fetch_add(1, std::memory_order_relaxed);
        CachedStreak.store(0, std::memory_order_relaxed);
        DormantSpan.store(tune::FetchFirstRest, std::memory_order_relaxed);
        return;
    }
    if (Res != sys::FetchResult::Cached || Forced)
        return;
    CachedReads.fetch_add(1, std::memory_order_relaxed);
    if (CachedStreak.fetch_add(1, std::memory_order_relaxed) + 1 < FetchWarmStreak)
        return;
    CachedStreak.store(0, std::memory_order_relaxed);
    ColdReads.store(0, std::memory_order_relaxed);  // those were files paged out
    CachedReads.store(0, std::memory_order_relaxed);
    uint64_t Span = DormantSpan.load(std::memory_order_relaxed);
    DormantUntil.store(Seq + Span, std::memory_order_relaxed);
    if (Span < tune::FetchLongestRest)
        DormantSpan.store(Span * 2, std::memory_order_relaxed);
}

void FetchStage::Stop()
{
    if (Threads == nullptr)
        return;
    {
        std::lock_guard<Mutex> G(Mu);
        Stopping = true;
        Work.NotifyAll();
        Pace.NotifyAll();
    }
    for (int I = 0; I < Started; I++)
        sys::JoinThread(Threads[I]);
    for (; Head != Tail; Head++)
        sys::DropFound(Queue[Head & Mask].Held);
    delete[] Threads;
    delete[] Queue;
    Threads = nullptr;
    Queue = nullptr;
    Started = 0;
    Depth = 0;
}

}  // namespace hexpry
