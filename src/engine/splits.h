// splits.h - the files scanned in ranges side by side, from the moment
// the worker that opened one splits it to the moment the writer frees it.
//
// The opener makes the split (Make), which lists it for helpers; it
// publishes the split in the file's ring slot before the file's own part;
// the opener and the helpers take its ranges in order (Next, Take) until
// none is left, which takes it off the list; each range scanned is
// counted (Finished); the opener waits for the last one and for helpers
// still opening their copy (WaitForRanges), then closes the file and sets
// Closed; the writer, once it has written every range and seen Closed,
// frees it (Free).
#pragma once

#include <atomic>
#include <cstdint>

#include "parts.h"
#include "sync.h"
#include "system.h"
#include "tuning.h"

namespace hexpry {

// The rest of a file, from Base, split into ranges scanned side by side:
// the whole file when it is split as it is opened, or what is left of it
// when workers fall idle while it is read.  Made by the worker that
// opened the file, and published before the file's own part, which holds
// the reports of the bytes before Base; freed by the writer once the
// opener has closed the file after every range is done.
struct SplitFile {
    uint64_t Seq = 0;
    sys::File F;                         // in the opener's table
    int OpenerTag = 0;                   // the opener's thread, and
    bool OpenerPrivate = false;          // whether its table is its own
    bool NoHelpers = false;              // F could not be opened again:
                                         // the opener scans what is left
                                         // (under the list's lock)
    sys::View Map;                       // F mapped, for ranges read
                                         // through it (else not mapped:
                                         // read by offset), unmapped by
                                         // the opener before it closes F
    std::atomic<bool> Dense{false};      // a range found offsets too dense
                                         // to hold: the rest are read
    std::atomic<bool> Sparse{false};     // a range was mapped to its end:
                                         // the rest need no first look
    uint64_t Base = 0;                   // where range 0 starts
    uint64_t Origin = 0;                 // range i > 0 starts at Origin +
                                         // i * RangeSize (Base, or below
                                         // it when ranges are aligned)
    uint64_t RangeSize = 0;
    uint64_t Count = 0;
    uint64_t Next = 0;                   // the next range to hand out;
                                         // under the list's lock
    bool Listed = false;                 // ... as are whether helpers
    int Helping = 0;                     // find it, how many scan its
    int MostHelpers = 0;                 // ranges, and how many may
    std::atomic<uint64_t> Finished{0};   // ranges scanned
    std::atomic<int> Opening{0};         // helpers opening F again: the
                                         // opener keeps F open till none is
    std::atomic<bool> Abandoned{false};  // the writer stopped reporting it
    std::atomic<bool> Closed{false};     // every range is done and the
                                         // opener has closed F
    Part *Ranges = nullptr;              // Count of them
};

// Where range Index of Sp starts, and where it ends.
inline uint64_t RangeStart(const SplitFile &Sp, uint64_t Index)
{
    return Index == 0 ? Sp.Base : Sp.Origin + Index * Sp.RangeSize;
}
inline uint64_t RangeEnd(const SplitFile &Sp, uint64_t Index)
{
    uint64_t End = Sp.Origin + (Index + 1) * Sp.RangeSize;
    return End < Sp.F.Size ? End : Sp.F.Size;
}

class SplitList {
public:
    // Split F (of the file Seq) from Base into ranges of Step bytes, or,
    // with Step 0, of a size made for Workers workers; listed for helpers.
    // Map, when there is one, is F's mapping, which the split takes; its
    // ranges lie at multiples of their size from the file's start, the
    // first cut short at Base, and are MapRangeSize long where others
    // would be of the longest.
    // nullptr when there would be fewer than two ranges or no memory.
    SplitFile *Make(uint64_t Seq, const sys::File &F, const sys::View *Map, uint64_t Base,
                    uint64_t Step, int Workers, int OpenerTag, bool OpenerPrivate);

    // Whether some listed file has ranges left: HasRanges in the one order
    // of seq_cst operations (a worker about to sleep), MayHaveRanges as
    // a cheap first look.
    bool HasRanges() const { return Open.load(std::memory_order_seq_cst) > 0; }
    bool MayHaveRanges() const { return Open.load(std::memory_order_relaxed) > 0; }

    // The opener: Sp's next range, until none is left.
    bool Next(SplitFile *Sp, uint64_t *Range);

    // A helper: a range of the first listed file that it can read.
    // CanRead(Ctx, Sp) says whether it can read Sp now; if not, Copy(Ctx,
    // Sp) opens its own copy of Sp's file, outside the list's lock (Sp
    // stays until it returns), and false there leaves Sp to its opener.
    struct Helper {
        void *Ctx;
        bool (*CanRead)(void *Ctx, SplitFile *Sp);
        bool (*Copy)(void *Ctx, SplitFile *Sp);
    };
    bool Take(const Helper &H, SplitFile **Sp, uint64_t *Range);

    // A helper that took a range of Sp with Take and has scanned it, before
    // it counts it Finished: where Sp takes only so many helpers, its next
    // range, keeping the helper's place; false when there is none, or Sp
    // takes any number (the helper Takes again), and it has given its
    // place up.
    bool Continue(SplitFile *Sp, uint64_t *Range);

    // A range of Sp is scanned and published; Sp may be freed as soon as
    // this returns.
    void Finished(SplitFile *Sp);

    // The opener, once every range is handed out: wait until each is
    // scanned and no helper is still opening its copy.
    void WaitForRanges(SplitFile *Sp);

    // The writer, once Sp is Closed and every range is written.
    static void Free(SplitFile *Sp);

    // The writer, as the run ends by an interrupt: Sp's ranges not yet
    // handed out never will be (nor will Sp be closed or freed); returns
    // how many were, which are all scanned to their end.
    uint64_t Cut(SplitFile *Sp);

private:
    bool HandOut(SplitFile *Sp, uint64_t *Range, bool Helper);
    void Unlist(SplitFile *Sp);
    void Recount(bool Before, const SplitFile *Sp);

    // files with ranges left to hand out; Open counts those of them that
    // a helper may take a range of
    enum { MaxSplits = tune::MaxSplits };
    Mutex Mu;
    SplitFile *Listed[MaxSplits] = {};
    alignas(64) std::atomic<int> Open{0};
    // an opener waits here for the last range of its file
    Mutex RangesMu;
    CondVar RangesDone;
};

}  // namespace hexpry
