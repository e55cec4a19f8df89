// writer.h - the ordered writer: a thread that writes the reports of the
// files in the walker's order, each file's parts in order, with exactly
// the bytes the one-file-at-a-time program prints.  It sleeps when the
// part it is at has nothing new.  Inside a part whose report is coming
// (a file with matches, a file in ranges) the worker that adds to that
// part wakes it.  Waiting for a file to begin or to end, with the output
// going to a file or a pipe, it is woken by nobody: it naps for a
// millisecond and then writes everything that is ready, so a run over
// many files costs a wake-up per millisecond rather than one per file.
// The walker wakes it when it needs room in the window, and at the end.
#pragma once

#include <atomic>
#include <cstdint>

#include "parts.h"
#include "sync.h"
#include "system.h"

namespace hexpry {

class Budget;
class Gate;
class Output;
class Ring;

class Writer {
public:
    Writer(Ring &R, Budget &B, Output &O) : R(R), Bud(B), Out(O) {}
    void SetTerminal(bool T) { Terminal = T; }
    // Tell G which file the writer is at, as it moves to each; with a gate
    // the writer is woken for every file, never napping for one.
    void SetGate(Gate *G) { Fds = G; }

    // Start the thread; false when it cannot be had.
    bool Start(size_t StackBytes);
    // Write what is left, then end the thread and join it.
    void Stop();

    // Something was added to the part Key: wake the writer if it waits
    // for that part, and not lazily.
    void Poke(PartKey Key)
    {
        // what was just published (seq_cst) comes before this read in the
        // one order of all seq_cst operations, as the writer's key comes
        // before its last look: either it sees that or this sees it waiting
        // (the walker publishes a file so only where PublishFenced holds:
        // elsewhere the writer waits for the next file lazily, unwoken)
        if (WaitKey.load(std::memory_order_seq_cst) == Key)
            Wake();
    }

    // The walker's thread: wake the writer, then wait until it has moved
    // on from Written, or for a short while.
    void WaitProgress(uint64_t Written);

    // An interrupt came: the writer writes what is next in order of the
    // file it is at and ends the run.  Cut(Ctx, Sp) hands out no more of
    // Sp's ranges and gives the number handed out, which will all be
    // scanned: the ranges the writer still writes.
    void SetCutter(uint64_t (*Fn)(void *Ctx, SplitFile *Sp), void *Ctx)
    {
        CutFn = Fn;
        CutCtx = Ctx;
    }
    bool Halting() const { return Halt.load(std::memory_order_relaxed); }
    // The scan of the part Key is to stop at its next block: the run is
    // ending and the writer will not get to it, or it is the part of a
    // file read whole that the writer is at (what it found so far is
    // what is written).  The ranges of that file go on to their end.
    bool Halts(PartKey Key) const { return Halting() && HaltsPart(Key); }

private:
    static void Main(void *Self);
    void Run();
    void WriteFile(uint64_t Seq);
    Outcome WritePart(Part &P, PartKey Key, const char *Path, bool *Header, bool Drop);
    template <class Cond>
    bool WaitUntil(PartKey Key, Cond C, bool Lazy = false, bool Begin = false);
    void Wake();
    void Tend();
    bool HaltsPart(PartKey Key) const;

    Ring &R;
    Budget &Bud;
    Output &Out;
    sys::Thread *T = nullptr;
    std::atomic<bool> Stopping{false};
    bool Terminal = false;
    std::atomic<bool> Halt{false};
    uint64_t (*CutFn)(void *, SplitFile *) = nullptr;
    void *CutCtx = nullptr;
    Gate *Fds = nullptr;

    // a lazy wait shows its key with this bit set, which no Poke matches
    enum : uint64_t { NoKey = ~uint64_t(0), LazyBit = uint64_t(1) << 63 };
    alignas(64) std::atomic<PartKey> WaitKey{NoKey};
    Mutex Mu;
    CondVar Cv;

    alignas(64) std::atomic<bool> MainWaits{false};
    Mutex MainMu;
    CondVar MainCv;
};

}  // namespace hexpry
