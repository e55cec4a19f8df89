// pool.h - the worker threads: each looks for work, spins a little when
// there is none (a few at a time), then sleeps until someone wakes it.
// Work that arrives wakes one sleeper; a woken worker that sees more work
// waiting wakes the next, so a burst of files brings in as many workers
// as it needs.
#pragma once

#include <atomic>
#include <cstddef>

#include "sync.h"
#include "system.h"

namespace hexpry {

class Pool {
public:
    // What the workers do: Begin(Ctx, Index) once in each worker's thread
    // before anything else; Work(Ctx, Index) returns false when it found
    // nothing to do; HasWork(Ctx) tells, cheaply, whether there may be.
    struct Jobs {
        void *Ctx;
        void (*Begin)(void *Ctx, int Index);
        bool (*Work)(void *Ctx, int Index);
        bool (*HasWork)(void *Ctx);
    };

    // Start up to Count workers; returns how many could be started.
    int Start(int Count, Jobs J, size_t StackBytes);
    // End the workers once they are idle, and join them.
    void Stop();
    ~Pool() { Stop(); }

    // Work has arrived: wake a sleeping worker, if one sleeps and no wake
    // is already on its way.
    void Nudge()
    {
        if (Idle.load(std::memory_order_seq_cst) > 0 &&
            !WakePending.load(std::memory_order_relaxed))
            WakeOne();
    }
    // One file has arrived: the same, unless an idle worker is spinning,
    // which will take it.  Where the walker is slower than the workers, as
    // over many small files on many CPUs, a wake per file doubled the
    // workers' sleeps and the walker's time in waking them.  Work that
    // wants many hands (a split file's ranges) nudges instead.
    void NudgeForOne()
    {
        if (Spinning.load(std::memory_order_relaxed) == 0)
            Nudge();
    }
    int Sleeping() const { return Idle.load(std::memory_order_relaxed); }

private:
    struct Member {
        Pool *P;
        int Index;
        sys::Thread *T;
    };
    static void Main(void *Arg);
    void Run(int Index);
    void WakeOne();

    Jobs J{};
    Member *Members = nullptr;
    int Started = 0;
    std::atomic<bool> Stopping{false};
    alignas(64) std::atomic<int> Idle{0};
    std::atomic<bool> WakePending{false};
    alignas(64) std::atomic<int> Spinning{0};  // idle workers spinning now
    Mutex Mu;
    CondVar Cv;
};

}  // namespace hexpry
