// budget.h - the memory that report blocks waiting for their turn may
// hold, shared by every worker.  A part that the writer is not at waits
// while the blocks held would pass the limit; the part the writer is at
// has a reserve of its own on top, so the writer can always go on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "parts.h"
#include "sync.h"
#include "tuning.h"

namespace hexpry {

class Budget {
public:
    void Init(size_t Limit, size_t Reserve)
    {
        this->Limit = int64_t(Limit);
        this->Reserve = Reserve < tune::MinWriterReserve ? int64_t(tune::MinWriterReserve)
                                                       : int64_t(Reserve);
    }

    // The largest block to ask for: one always fits the writer's reserve,
    // so the part the writer is at can always go on.
    size_t MaxBlock() const
    {
        return size_t(Reserve) < tune::MaxReportBlock ? size_t(Reserve) : tune::MaxReportBlock;
    }

    // A block of Cap bytes for the part Key; waits for room.  nullptr when
    // the memory cannot be had or Abandoned is set meanwhile.
    Block *Get(size_t Cap, PartKey Key, const std::atomic<bool> *Abandoned);

    // The writer's side: Block is written (or dropped): its bytes no longer
    // count, though the block itself is freed (Free) only once the writer
    // has followed its link to the next.
    void Written(const Block *B);
    void Free(Block *B);
    ~Budget();
    // A worker's side: a block it will not hand on.
    void Drop(Block *B);

    // The writer is now at Key: a part waiting on it may go on.
    void WriterAt(PartKey Key);

    // Wake every waiter, to see that its part was abandoned or the run stops.
    void WakeAll();

    PartKey Current() const { return At.load(std::memory_order_acquire); }

private:
    bool Fits(int64_t Cap, PartKey Key);
    void Notify();

    int64_t Limit = 16 << 20;
    int64_t Reserve = 4 << 20;
    alignas(64) std::atomic<int64_t> Held{0};
    int64_t FreedSinceWake = 0;  // the writer's own
    alignas(64) std::atomic<PartKey> At{0};
    std::atomic<int> Waiters{0};
    Mutex Mu;
    CondVar Cv;

    // Written blocks of the largest size, kept for the next ones: heavy
    // output would otherwise hand the allocator the same memory back and
    // forth, a page fault for every page of every block.
    enum { MaxSpare = tune::SpareBlocks };
    Mutex SpareMu;
    Block *Spare[MaxSpare];
    int Spares = 0;  // under SpareMu
};

}  // namespace hexpry
