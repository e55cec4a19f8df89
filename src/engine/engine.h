// engine.h - the parallel ordered engine.  A run makes one, hands it the
// files the walker finds, and destroys it when the reports must be out:
// destruction writes what is left and joins every thread it started.
//
// The walker's thread queues files in the ring; workers take them, open
// them, scan them (a large file in ranges, when there are idle workers to
// share it) and leave their reports in blocks; the writer thread writes
// the blocks in the walker's order.  The workers and the writer start
// only once there is work for them (the walker's thread has scanned on
// its own for a moment, or a file is large enough to share out); before
// that, with one usable CPU, or when no thread can be had, the walker's
// thread scans each file itself and writes its report at once.
//
// THE CONTRACT
//
// Shared objects: who makes, publishes and frees each, and what guards it.
//
//   object        made by             published by / to       freed by           guarded by
//   ------------  ------------------  ----------------------  -----------------  -------------------
//   engine        scanBegin, at each  the scanner's pointer   scanFlush, after   the walker's thread
//                 file argument after (engine/scanner.cpp);   Finish joined all  alone; the threads it
//                 an option (the      the interrupt handler   (lifecycle:        starts and the
//                 lifecycle in full:  (sys::OnInterrupt)      scanner.h)         interrupt handler
//                 scanner.h)                                                     get `this`
//   finder        scanner.cpp, when   ring slot (Input::F)    scanner.cpp, once  never written after
//                 the string changes                          the engine is gone it is made
//   slot + path   Ring::Init; the     Ring::Push: Pub counter walker reuses it   Pub (walker), Tak
//                 walker fills it     (seq_cst; fenced on a   once the writer's  (workers' CAS), Wri
//                 (path in the arena) terminal) to workers    Release moves Wri  (writer) counters
//   part (a       the worker that     Part::First, then Done  the writer resets  Done (seq_cst):
//   file's own    took the file       (seq_cst, Result        it in Ring::       Result is written
//   or a range's) (Ring::Take)        before) to the writer   Release            before it
//   block         Budget::Get, for    linked at Part::First / Budget::Free by    Budget::Held counter
//                 the part's scanner  Block::Next (seq_cst)   the writer after   (Limit; Reserve for
//                 (PartReporter)      to the writer           it follows Next;   the writer's part);
//                                                             Budget::Drop if    spares under SpareMu
//                                                             never linked
//   split file    the opener          listed in SplitList     the writer         SplitList::Mu (list,
//                 (SplitList::Make)   (helpers), then         (SplitList::Free)  Next, NoHelpers);
//                                     Ring::Output::Split     once Closed and    Finished, Opening,
//                                     (seq_cst) before the    every range is     Abandoned, Closed
//                                     file's own Done         written            atomics
//   its file      the opener          helpers' copies by      the opener, after  Opening counter holds
//                 (OpenFile)          ReopenFrom (Take)       WaitForRanges      the close back
//   descriptor    Gate::Acquire in    -                       Gate::Release in   Gate::InUse counter
//                 OpenFile                                    CloseFile
//   scratch       Engine::Init / the  its own thread only     ~Engine, after     none needed
//                 pool's start                                the join
//   output        Engine::Init        the writer thread while the engine         Output::Broken
//   (staged)                          the pool runs, else                        (atomic) for all
//                                     the walker's thread
//   listing       a read-ahead thread the node (Node::Ready)  the walker, as it  State::M (walk tree,
//   (POSIX walk)  or the walker       to the walker           leaves or drops it counters, chain)
//
// Wake-ups: who sends each, who waits, and what backs it up (tuning.h;
// a backstop is stretched to seconds by the test hook BackstopMs).
//
//   wake-up           sent by                          waited for by        backed up by
//   ----------------  -------------------------------  -------------------  ----------------------
//   Pool::Nudge       the walker after Push; the       idle workers         PoolFirstNapMs (the
//                     opener publishing a split; a     (Pool::Run)          unfenced publish race),
//                     woken worker seeing more work                         then Backstop(PoolNapMs)
//   Writer::Poke      a worker publishing a part's     the writer inside a  TendMs, the
//                     Done or linking a block; the     part, and for a file writer's tend period
//                     opener setting Closed; the       on a terminal or     (a mechanism: progress
//                     walker after Push (published     while the gate is    line, flush by time,
//                     with a fence then)               used (WaitUntil)     reader gone, interrupts)
//   (none)            -                                the writer waiting   WriterLazyNapMs: its
//                                                      for a file to begin  mechanism, off a
//                                                      or end, off a        terminal and without
//                                                      terminal (lazy)      the gate
//   Writer::Wake      the walker in WaitProgress;      the writer           as Poke
//                     Writer::Stop
//   MainCv            the writer after each file,      the walker, its      Backstop(WalkerProgress-
//                     when MainWaits                   window full or at    NapMs)
//                                                      the end (WaitProgress)
//   Budget::Notify    the writer: Written (every       a worker waiting     Backstop(BudgetNapMs)
//                     1/BudgetWakeShare freed),        for room (Budget::
//                     WriterAt; WakeAll when a split   Get)
//                     is abandoned
//   RangesDone        the helper ending a split's      the opener           none: an untimed wait
//                     last range (Finished); a helper  (WaitForRanges)
//                     done opening its copy (Take)
//   the gate          CloseFile (Gate::Release) wakes  OpenFile, queued in  Backstop(GateNapMs)
//                     the first queued; the writer     the walker's order
//                     moving to a file (Gate::WriterAt) (Gate::Acquire)
//                     wakes that file's waiter
//   a descriptor      the run closing a file or a      an open of a file or Backstop(Descriptor-
//   given back        folder (listing.cpp)             folder that met      NapMs)
//   (POSIX)                                            EMFILE
//   State::Work       the walker finding subfolders    read-ahead threads   none: an untimed wait
//   (POSIX walk)      or freeing the window; a reader  that always read
//                     with more to read; StopThreads
//   State::Done       a reader finishing a listing     the walker, its      none: an untimed wait
//   (POSIX walk)      while the walker waits           listing in reading
//   (none)            -                                read-ahead threads   ExtraReaderNapMs: their
//                                                      that read only while mechanism (they read
//                                                      scanners idle        sys::ScannerIdle's count)
//
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "budget.h"
#include "gate.h"
#include "output.h"
#include "pool.h"
#include "ring.h"
#include "scan.h"
#include "splits.h"
#include "sync.h"
#include "tuning.h"
#include "writer.h"

namespace hexpry {

class Finder;

class Engine {
public:
    // false from Init when not even the walker's own read buffer can be
    // had; the caller then reports that memory is short.
    Engine();
    bool Init();
    ~Engine();

    // Search Path for F (which must outlive the engine); the report comes
    // out after those of every file handed over before.
    void Submit(const char *Path, const Finder &F);

    // Wait until every report is written.
    void Flush();

    // Write everything, end the threads and join them; false when
    // standard output could not be written.  The destructor does it too.
    bool Finish();

    bool Threaded() const { return Workers > 0; }

    // A write to standard output failed: nothing more is written, and the
    // owner is to end the run.
    bool OutputFailed() const { return Out.Failed(); }

private:
    // What each scanning thread has of its own.  A thread with a
    // descriptor table of its own reads a file that another opened through
    // a copy it opens itself, kept while it takes ranges of that file.
    struct Scratch {
        unsigned char *Buf = nullptr;
        int Tag = 0;
        bool Private = false;
        bool Isolated = false;     // has taken its own table and credentials
        int Opened = 0;            // files taken before that
        uint64_t CopyOf = NoCopy;  // the Seq of the file Copy is of
        sys::File Copy;
    };
    enum : uint64_t { NoCopy = ~uint64_t(0) };

    // the workers' side (filejob.cpp)
    static void BeginFn(void *Ctx, int Index);
    static bool WorkFn(void *Ctx, int Index);
    static bool HasWorkFn(void *Ctx);
    bool RunOne(Scratch &S, bool Stay = false);
    void ScanFile(uint64_t Seq, Scratch &S);
    static bool WantsHelpFn(void *Ctx, uint64_t Left);
    static uint64_t CutFn(void *Ctx, SplitFile *Sp);
    static void FinalFn(void *Ctx);
    void ScanInRanges(SplitFile *Sp, Outcome Before, Scratch &S);
    sys::OpenResult OpenFile(uint64_t Seq, const char *Path, sys::File *F);
    void CloseFile(sys::File &F);
    SplitFile *MakeSplit(uint64_t Seq, const sys::File &F, uint64_t Base, const Scratch &S);
    bool TakeRange(Scratch &S, SplitFile **Sp, uint64_t *R);
    bool NextRange(SplitFile *Sp, uint64_t *R);
    void ScanRangeOf(SplitFile *Sp, uint64_t R, Scratch &S);
    void ScanRangeWith(SplitFile *Sp, uint64_t R, const sys::File &F, Scratch &S);
    const sys::File *FileFor(SplitFile *Sp, Scratch &S);
    void DropCopy(Scratch &S);
    void FinishSplit(SplitFile *Sp);
    void OwnCopies(Scratch &S);
    // Scan Path on the walker's thread; false, with nothing done, when
    // MayHandOver and the file is large enough for the pool to share out.
    bool ScanInline(const char *Path, const Finder &F, bool MayHandOver);
    void StartPool();
    bool InlineLong();
    // large inputs (largefile.cpp)
    bool ReadInOrder(const sys::File &F) const;
    uint64_t DropStep(const sys::File &F) const;
    ScanEnd ScanAlone(const Finder &F, const sys::File &File, unsigned char *Buf,
                      Reporter &Rep);
    unsigned char *NewBuffer();
    bool OpenersFree() const
    {
        return MaxOpeners == 0 || Opening.load(std::memory_order_seq_cst) < MaxOpeners;
    }

    const EngineTuning Tun;
    const TestHooks Test;
    Output Out;
    Ring R;
    Budget Bud;
    Gate Fds;
    bool UseGate = false;
    bool OwnTables = false;    // workers take descriptor tables of their own
    bool Terminal = false;
    Writer Wr;
    Pool Workers_;
    int Workers = 0;
    int Wanted = 0;            // workers the engine would have
    bool PoolTried = false;    // StartPool has been called, or cannot help
    bool InlineClock = false;  // InlineSince is set
    std::chrono::steady_clock::time_point InlineSince;
    bool Holds = false;        // holds interrupts: the writer ends the run
    uint64_t Submitted = 0;
    Scratch Own;               // the walker's thread's
    Scratch *Theirs = nullptr; // one per worker
    int Buffers = 0;           // of them allocated
    int MaxOpeners = 0;        // threads that may take new files at once (0: all)
    alignas(64) std::atomic<int> Opening{0};  // threads taking or scanning one

    SplitList Splits;          // files being scanned in ranges
};

}  // namespace hexpry
