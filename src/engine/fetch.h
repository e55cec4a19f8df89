// fetch.h - the fetch stage: threads that open the files the walker found
// and bring their first block into memory ahead of the scanners, so that
// a tree not in the page cache is read at the depth its device serves
// best rather than at one read per scanner.
//
// The stage only warms the cache: it produces no output and hands nothing
// on, and the scanners open and read every file as they would without it.
// A file it passes over, cannot open or finds gone costs nothing but the
// read it would have saved, so no file is ever lost or reordered by it.
//
// Files are fed to it in the walker's order by the walker's thread (Feed),
// taken from the engine's ring while the scanners have not yet taken them,
// as many as its queue holds once the tree is found cold, and fetched
// never more than Lead files ahead of the scanners: the reads of those
// files are what the device has in flight.  The stage starts
// with a few threads; when their fetches find the data cold it grows to its
// depth, and when they keep finding it cached it stops looking for a while
// (dormant), so that a warm tree pays a few opens and nothing more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sync.h"
#include "system.h"
#include "tuning.h"

namespace hexpry {

class Ring;

class FetchStage {
public:
    struct Setup {
        int Depth;          // threads, each opening a file at a time
        int Lead;           // files it may be ahead of the scanners
        int Listers;        // threads to list folders once found cold
        size_t FirstBytes;  // bytes of each file brought in
        bool Forced;        // start at full depth and never go dormant
    };

    // The stage a run can afford: Depth cut to a share of the engine's
    // Descriptors and of the address space left, and so the Listers (Space, SIZE_MAX without
    // a limit); none while descriptors are gated, so short that every
    // one is the scanners'.
    static Setup Fitted(int Depth, int Listers, int Descriptors, bool Gated, size_t Space,
                        size_t FirstBytes, bool Forced);

    // Ready to take files of R; nothing is started until Feed finds work.
    // A Depth below 1 leaves the stage off.
    void Init(const Ring &R, const Setup &S);
    ~FetchStage() { Stop(); }

    // The walker's thread, after publishing files: hand the stage those
    // it has not seen, as far as the lead allows while the tree may be
    // cached, and as far as its queue holds once it is found cold.
    void Feed()
    {
        if (Depth > 0)
            FeedSlow();
    }

    // End the threads and join them (the walker's thread).
    void Stop();

    // Whether the reads have found the tree cold: enough of them, and a
    // large enough share of those since the stage last rested
    // (tune::FetchColdToWiden), that it is not a few files paged out.
    bool FoundCold() const
    {
        const uint64_t Cold = ColdReads.load(std::memory_order_relaxed);
        return Cold >= uint64_t(tune::FetchColdToWiden) &&
               Cold * uint64_t(tune::FetchColdShare) >= CachedReads.load(std::memory_order_relaxed);
    }

private:
    struct Entry {
        uint64_t Seq = 0;
        std::string Path;
        sys::Where Held = nullptr;  // sys::HoldFound's, let go once fetched
    };
    static void Main(void *Arg);
    void Run();
    void FeedSlow();
    void Grow(int To);
    void Note(uint64_t Seq, sys::FetchResult Res);
    void WakeFor(uint64_t Limit);
    void Widen();
    bool Sized(const char *Path);

    const Ring *R = nullptr;
    int Depth = 0;
    int Lead = 0;
    int Listers = 0;
    size_t FirstBytes = 0;
    bool Forced = false;

    // the walker's own
    uint64_t Next = 0;            // the next file it has not looked at
    int Started = 0;
    sys::Thread **Threads = nullptr;
    bool Widened = false;         // the listing was asked to widen

    Mutex Mu;                     // the queue, Stopping, Pacing
    CondVar Work;
    CondVar Pace;                 // the pacer's timed wait; Stop wakes it
    Entry *Queue = nullptr;       // Mask + 1 entries
    size_t Mask = 0;
    uint64_t Head = 0, Tail = 0;  // next to fetch, next free
    int Waiting = 0;              // threads asleep on Work
    bool Pacing = false;          // a thread waits for the scanners
    bool Stopping = false;
    int Latency[tune::FetchLatencySamples];  // of the first cold fetches, us
    int Samples = 0;
    bool SizedDone = false;       // the depth is set from them

    // the fetching threads', read by the walker
    std::atomic<uint64_t> ColdReads{0};    // since the stage last rested
    std::atomic<uint64_t> CachedReads{0};  // ... and found in memory
    std::atomic<bool> LastCold{false};      // the latest fetch found it so
    std::atomic<int> CachedStreak{0};
    std::atomic<uint64_t> DormantUntil{0};  // files before this are not fetched
    std::atomic<uint64_t> DormantSpan{0};   // how long the next rest lasts
};

}  // namespace hexpry
