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
// thread scans each file itself and writes its report at once.  How each
// file is read (whole, in ranges, in order, mapped) is one choice made as
// it is opened (readchoice.h); the ranges of a file shared out are the
// range scan's (rangescan.h).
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
//                 (RangeScan::Split,  (helpers), then         (SplitList::Free)  Next, NoHelpers);
//                 SplitList::Make in  Ring::Output::Split     once Closed and    Finished, Opening,
//                 rangescan.cpp,      (seq_cst) before the    every range is     Abandoned, Closed
//                 splits.cpp)         file's own Done         written            atomics
//                                     (RangeScan::ScanAll)
//   its file      the opener          helpers' copies by      the opener         Opening counter holds
//                 (Engine::OpenFile)  ReopenFrom in           (RangeScan::Finish the close back
//                                     RangeScan::Take         after WaitForRanges)
//   descriptor    Gate::Acquire in    -                       Gate::Release in   Gate::InUse counter
//                 Engine::OpenFile                            Engine::CloseFile,
//                                                             RangeScan::Finish
//   scratch       Engine::Init (the   its own thread only     ~Engine, after     none needed
//   (scratch.h)   walker's), Engine::                         the join; a
//                 StartPool (workers')                        helper's copy by
//                                                             Scratch::DropCopy
//   output        Engine::Init        the writer thread while the engine         Output::Broken
//   (staged)                          the pool runs, else                        (atomic) for all
//                                     the walker's thread
//   listing       a read-ahead thread the node (Node::Ready)  the walker, as it  State::M (walk tree,
//   (POSIX walk)  or the walker       to the walker           leaves or drops it counters, chain)
//   fetch entry   the walker (Fetch-  FetchStage::Queue to a  the fetching       FetchStage::Mu
//   (seq, path    Stage::Feed, a copy fetching thread, which  thread, as it      (queue, Head, Tail,
//   copy)         of the ring's path  swaps the path out      takes it           Waiting, Stopping)
//
// Wake-ups: who sends each, who waits, and what backs it up (tuning.h;
// a backstop is stretched to seconds by the test hook BackstopMs).
//
//   wake-up           sent by                          waited for by        backed up by
//   ----------------  -------------------------------  -------------------  ----------------------
//   Pool::Nudge       the walker after Push; the       idle workers         PoolFirstNapMs (the
//                     opener publishing a split        (Pool::Run)          unfenced publish race),
//                     (RangeScan::ScanAll); a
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
//                     last range (SplitList::Finished) (SplitList::Wait-
//                     a helper done opening its copy   ForRanges, from
//                     (SplitList::Take)                RangeScan::Finish)
//   the gate          Engine::CloseFile and            Engine::OpenFile,    Backstop(GateNapMs)
//                     RangeScan::Finish (Gate::        queued in the
//                     Release) wake the first queued;  walker's order
//                     the writer moving to a file      (Gate::Acquire)
//                     (Gate::WriterAt) wakes that
//                     file's waiter
//   a descriptor      the run closing a file or a      an open of a file or Backstop(Descriptor-
//   given back        folder (listing.cpp)             folder that met      NapMs)
//   (POSIX)                                            EMFILE
//   State::Work       the walker finding subfolders    read-ahead threads   none: an untimed wait
//   (POSIX walk)      or freeing the window; a reader  that always read
//                     with more to read; StopThreads
//   State::Done       a reader finishing a listing     the walker, its      none: an untimed wait
//   (POSIX walk)      while the walker waits           listing in reading
//   FetchStage::Work  the walker feeding files (one    fetching threads     none: an untimed wait
//                     wake a file); FetchStage::Stop   with nothing queued
//   State::Work       sys::ListWide starting listers   read-ahead threads   as above
//   (POSIX walk)      with folders left unread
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
#include "fetch.h"
#include "gate.h"
#include "output.h"
#include "pool.h"
#include "rangescan.h"
#include "readchoice.h"
#include "ring.h"
#include "scan.h"
#include "scratch.h"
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
    // the workers' side
    static void BeginFn(void *Ctx, int Index);
    static bool WorkFn(void *Ctx, int Index);
    static bool HasWorkFn(void *Ctx);
    bool RunOne(Scratch &S, bool Stay = false);
    void OwnCopies(Scratch &S);
    void ScanFile(uint64_t Seq, Scratch &S);
    static bool WantsHelpFn(void *Ctx, uint64_t Left);
    sys::OpenResult OpenFile(uint64_t Seq, const char *Path, sys::File *F);
    void CloseFile(sys::File &F);
    // the walker's side
    static void FinalFn(void *Ctx);
    // Scan Path on the walker's thread; false, with nothing done, when
    // MayHandOver and the file is large enough for the pool to share out.
    bool ScanInline(const char *Path, const Finder &F, bool MayHandOver);
    ScanEnd ScanAlone(ReadWay Way, const Finder &F, const sys::File &File,
                      unsigned char *Buf, Reporter &Rep);
    void StartPool();
    bool InlineLong();
    unsigned char *NewBuffer();
    // how File is to be read, for Who (readchoice.h)
    ReadWay ChooseFor(const sys::File &File, Scanners Who);
    bool OpenersFree() const
    {
        return MaxOpeners == 0 || Opening.load(std::memory_order_seq_cst) < MaxOpeners;
    }

    const EngineTuning Tun;
    const TestHooks Test;
    const ReadRules Rules;     // Tun's thresholds for the read choice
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

    RangeScan Ranges;          // files being scanned in ranges
    FetchStage Fetch;          // brings files in ahead of the workers
};

}  // namespace hexpry
