// ring.h - the hand-off of found files from the walker to the workers
// and the writer.
//
// Slots are preallocated and reused in order; the walker copies each path
// into a circular arena.  The walker alone writes the slots' inputs and
// the published count; workers take a file with one compare-and-swap on
// the taken count and write only the slot's output; the writer alone
// advances the written count, which frees the slot and its path.  Each
// counter and each slot's output sits on a cache line of its own, so no
// line is written by both the walker and the workers for every file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "parts.h"
#include "system.h"

namespace hexpry {

class Finder;

// The one rule for how the walker publishes a file (Ring::Push).  On a
// terminal, and while descriptors are gated, the writer waits for the next
// file asleep until it is poked: there each file is published with a full
// fence, so that the walker's look for a waiting writer after it cannot
// miss one that went to sleep just then.  Elsewhere the writer looks again
// every WriterLazyNapMs, and a release store spares the walker the fence,
// which sets the pace over trees of small files; an idle worker may then
// miss a file that came as it went to sleep, which its first nap
// (PoolFirstNapMs) bounds.  The engine asks it for each Push, the writer
// for whether it may wait lazily.
inline bool PublishFenced(bool Terminal, bool Gated) { return Terminal || Gated; }

class Ring {
public:
    // A slot's output: the file's own part, and the ranges that the file,
    // or the rest of it, was split into, if it was.
    struct alignas(64) Output {
        Part Whole;
        std::atomic<SplitFile *> Split{nullptr};
    };

    // Room for Slots files (a power of two) and ArenaBytes of paths; false
    // when the memory cannot be had.
    bool Init(size_t Slots, size_t ArenaBytes);
    ~Ring();

    // The walker's side.  Is there room for one more file whose path is
    // Len bytes?  Push queues it (only after HasRoom said yes) and returns
    // its sequence number; Fence: publish it with a full fence
    // (PublishFenced), for a waiter that nothing else would wake.
    bool HasRoom(size_t Len);
    uint64_t Push(const char *Path, size_t Len, const Finder *F, bool Fence,
                  sys::Where Found);
    uint64_t Published() const { return Pub.V.load(std::memory_order_seq_cst); }

    // The workers' side: the next file nobody has taken, if any.
    bool Take(uint64_t *Seq);
    uint64_t Taken() const { return Tak.V.load(std::memory_order_relaxed); }
    bool Untaken() const
    {
        return Tak.V.load(std::memory_order_relaxed) < Pub.V.load(std::memory_order_seq_cst);
    }

    // A file published and not yet released.
    const char *Path(uint64_t Seq) const { return Arena + Ins[Seq & Mask].PathAt; }
    const Finder *FinderOf(uint64_t Seq) const { return Ins[Seq & Mask].F; }
    sys::Where FoundOf(uint64_t Seq) const { return Ins[Seq & Mask].Found; }
    Output &Out(uint64_t Seq) { return Outs[Seq & Mask]; }

    // The writer's side: every file before Seq is written; their slots
    // and paths may be reused.
    void Release(uint64_t Seq);
    uint64_t Written() const { return Wri.V.load(std::memory_order_seq_cst); }

private:
    struct Input {
        size_t PathAt;     // in the arena
        uint64_t ArenaPos; // where the path's room starts, counted from
                           // the first path ever stored
        const Finder *F;
        sys::Where Found;  // sys::TakeFound's
    };
    struct alignas(64) Counter {
        std::atomic<uint64_t> V{0};
    };

    Input *Ins = nullptr;
    Output *Outs = nullptr;
    size_t Mask = 0;
    char *Arena = nullptr;
    size_t ArenaSize = 0;

    // the walker's own
    uint64_t ArenaHead = 0;    // next free arena position
    uint64_t SeenWritten = 0;  // Written as last read

    Counter Pub, Tak, Wri;
};

}  // namespace hexpry
