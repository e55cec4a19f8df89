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
// thread scans each file itself and writes its report at once (with no
// pool to come, the first file waits for the walk's next one or its end,
// which tell whether it is the run's only file).  How each
// file is read (whole, in ranges, in order, mapped) is one choice made as
// it is opened (readchoice.h); the ranges of a file shared out are the
// range scan's (rangescan.h).
//
// THE CONTRACT
//
// Shared objects: who makes, publishes and frees each, and what guards it.
//
//   object        made by               published by / to       freed by              guarded by
//   ------------  --------------------  ----------------------  --------------------  ---------------------
//   engine        scanner.cpp (Start)   scanner.cpp's Running;  scanner.cpp           the walker's thread
//                 at scanBegin when     the interrupt handler   (Release): at         alone; FinalFn runs
//                 none runs: the first  (Engine::Init:          scanFlush (an         only where no thread
//                 file argument, each   OnInterrupt(FinalFn,    option, the run's     of the engine writes:
//                 after an option, one  this)); its threads     end, a walk short of  in the handler while
//                 that does not exist   get `this`              memory), and before   the latch is Free, or
//                 too; at scanFile                              ending the run on a   as its holder lets it
//                 after a walk gave                             shortage or a failed  go. The lifecycle:
//                 its memory back                               write; ~Engine joins  scanner.h
//                                                               its threads first
//   finder        scanner.cpp (Start),  the ring slot           scanner.cpp           never written after
//                 when the string       (Input::F,              (Release), once the   it is made
//                 differs from the      Ring::Push);            engine is gone
//                 last one              ScanInline's argument
//   found (where  the platform's walk   Input::Found with the   by the platform: the  the platform's; the
//   the walk      (sys::TakeFound, in   slot (Ring::Push), to   Close of the file's   engine only carries
//   found a       Submit, on the        the file's opens        open, or OpenForScan  it; a fetch holds
//   file)         walker's thread)      (File::Found);          when it cannot open   one (HoldFound, the
//                                       HeldFound with the      it (a run that ends   walker's thread) and
//                                       first file held         first leaves it)      lets go (DropFound)
//   slot + path   Ring::Init            the Pub counter, to     reused by the walker  Pub (the walker's),
//                 (StartPool); the      the workers             once the writer's     Tak (the workers'
//                 walker fills one      (Ring::Take) and the    Ring::Release has     CAS), Wri (the
//                 (Ring::Push: the      writer: release, or     reset the Output and  writer's) counters
//                 path in the arena,    seq_cst where           moved Wri (seq_cst);
//                 the Output at the     PublishFenced (ring.h)  ~Ring
//                 slot's first use)     holds
//   part (a       with its slot         Part::First             reset by the writer   Done (seq_cst):
//   file's own,   (Output::Whole) or    (PartReporter::Link),   (Ring::Release); a    Result is written
//   or a          split file (Ranges);  then Done (Publish),    range's with its      before it
//   range's)      filled by the one     seq_cst, to the writer  split file
//                 thread that took the  (WritePart)
//                 file or range
//   block         Budget::Get, for the  linked at Part::First   Budget::Free by the   Budget::Held counter
//                 part's scanner        or Block::Next          writer after it       (Limit; Reserve for
//                 (PartReporter)        (seq_cst) to the        follows Next;         the writer's part,
//                                       writer                  Budget::Drop if       At); spares under
//                                                               never linked          SpareMu
//   split file    the opener            listed in SplitList     the writer            SplitList::Mu (list,
//                 (RangeScan::Split,    (helpers), then         (SplitList::Free, in  Next, NoHelpers);
//                 SplitList::Make)      Output::Split           WriteFile) once       Finished, Opening,
//                                       (seq_cst) before the    Closed and every      Abandoned, Closed
//                                       file's own Done         range is written      atomics
//                                       (RangeScan::ScanAll)
//   its file      the opener            helpers' copies by      the opener            the Opening counter
//                 (Engine::OpenFile)    ReopenFrom              (RangeScan::Finish,   holds the close back
//                                       (RangeScan::Take)       after
//                                                               WaitForRanges); a
//                                                               copy:
//                                                               Scratch::DropCopy
//   its mapping   the opener            SplitFile::Map, set     the opener            read only; unmapped
//   (SplitFile::  (Engine::ScanFile:    before SplitList::Make  (RangeScan::Finish,   once every range is
//   Map)          sys::MapWhole)        lists the file          before the close)     Finished
//   descriptor    Gate::Acquire in      -                       Gate::Release:        Gate::InUse counter;
//                 Engine::OpenFile,                             Engine::CloseFile,    the queue under
//                 with the gate in use                          RangeScan::Finish, a  Gate::Mu
//                                                               failed open
//   scratch       Engine::Init (the     its own thread only     ~Engine, after the    none needed
//   (scratch.h)   walker's), StartPool                          join
//                 (the workers')
//   output        Engine::Init          the writer thread       with the engine       handed over by the
//   (staged)                            while the pool runs,                          pool's start and
//                                       else the walker's;                            join; Output::Broken
//                                       FinalFn where no                              (atomic) for all; an
//                                       thread of the engine                          interrupt's allowance
//                                       writes (the latch)                            (Left, Spent) is the
//                                                                                     writing thread's
//   fetch entry   the walker            the stage's queue, to   the queue with the    FetchStage::Mu
//   (seq, path    (FeedSlow,            a fetching thread       stage                 (queue, Head, Tail,
//   copy)         fetch.cpp: a copy of  (Run), which swaps the  (FetchStage::Stop)    Waiting, Stopping)
//                 the ring's path)      path out
//   fetching      FetchStage::Grow,     -                       FetchStage::Stop      Stopping under
//   threads       from the walker's                             joins them            FetchStage::Mu
//                 FeedSlow                                      (Engine::Finish)
//   what the      the fetching threads  read by the walker      with the stage        the counters atomic,
//   fetches       (FetchStage::Note):   (FeedSlow, Sized) to                          relaxed (hints);
//   found         ColdReads,            grow or rest the stage                        Latency and Samples
//                 CachedStreak,                                                       under FetchStage::Mu
//                 DormantUntil,
//                 DormantSpan; Latency
//                 and Samples
//   progress      Pace()                to every engine of the  never                 those three atomic,
//   counters      (progress.cpp), a     run: Bytes by the                             relaxed (they are
//                 static, at its first  scanners, Total by the                        only shown); the rest
//                 use (Engine::Init)    first file's worker                           the writing thread's,
//                                       (ScanFile) or, with no                        handed over as the
//                                       pool, the walker                              output is
//                                       (ScanInline), Single by
//                                       the walker (Flush)
//   interrupt     statics of            Held and Free by the    never                 State moves by CAS
//   latch         interruptstate.cpp    thread about to write                         (seq_cst): the one
//                 (src/platform/,       (HoldInterrupts,                              that moves it to
//                 POSIX and Win32       ReleaseInterrupts: the                        Ending ends the run,
//                 alike)                walker around an                              another that then
//                                       inline scan, the                              holds or ends parks
//                                       engine from StartPool                         for good (no
//                                       to Finish); Ending by                         wake-up); Signal is
//                                       the handler, a holder                         set once by CAS, read
//                                       letting go after a                            relaxed (Interrupted)
//                                       signal, or the writer
//                                       (EndByInterrupt, also
//                                       once the output's
//                                       allowance is spent);
//                                       Signal by the handler;
//                                       FinalFn by
//                                       Engine::Init, cleared
//                                       by ~Engine
//   Writer::Halt  with the writer       stored once (seq_cst)   with the engine       none needed: only the
//                                       by the writer (Tend)                          writer acts on it for
//                                       on sys::Interrupted;                          the output; a late
//                                       read relaxed (Halting,                        look costs work, not
//                                       Halts) by the walker,                         bytes
//                                       the workers, the range
//                                       scan
//   Tuning(),     statics               set by the tests and    never                 written only between
//   Testing(),    (engine/tuning.cpp,   hexpry32_backstops'                           runs, while no thread
//   PosixKnobs()  testhooks.cpp,        main; copied by each                          of a run is up;
//                 posix/tuning.cpp)     engine as it is made                          Buffers is counted
//                                       (Engine::Engine); read                        down by the walker's
//                                       by the walk as it                             thread alone
//                                       starts its readers,                           (NewBuffer)
//                                       and by Backstop() at
//                                       each wait
//
// Wake-ups: who sends each, who waits, and what backs it up (tuning.h; a
// backstop is stretched to seconds by the test hook BackstopMs).  A wait
// with "no wake-up, by design" is never sent one: its timer is how it
// works, or the process ends around it.
//
//   wake-up           sent by                           waited for by           backed up by
//   ----------------  --------------------------------  ----------------------  ------------------------
//   Pool::Nudge       the walker after Push (openers    idle workers            PoolFirstNapMs (a file
//                     free, no worker spinning:         (Pool::Run)             published without a
//                     NudgeForOne); the opener                                  fence, or a spinner
//                     publishing a split                                        that stopped as it
//                     (RangeScan::ScanAll); a woken                             came), then
//                     worker seeing more work;                                  Backstop(PoolNapMs)
//                     Pool::Stop (all)
//   Writer::Poke      a worker publishing a part's      the writer inside a     TendMs, the writer's
//                     Done or linking a block; the      part, and for a file    tend period (a
//                     opener setting Closed             where PublishFenced     mechanism: progress
//                     (RangeScan::Finish); the walker   holds (WaitUntil)       line, flush by time,
//                     after Push                                                reader gone, interrupts)
//   (none)            no wake-up, by design             the writer waiting for  WriterLazyNapMs: its
//                                                       a file to begin or end  mechanism
//                                                       where PublishFenced
//                                                       does not hold (lazy)
//   Writer::Wake      the walker in WaitProgress;       the writer              as Poke
//                     Writer::Stop
//   MainCv            the writer after each file, when  the walker, its window  Backstop(WalkerProgressNapMs)
//                     MainWaits (Writer::Run)           full or at the end
//                                                       (WaitProgress)
//   Budget::Notify    the writer: Written (every        a worker waiting for    Backstop(BudgetNapMs)
//                     1/BudgetWakeShare freed),         room (Budget::Get)
//                     WriterAt; WakeAll when a split
//                     is abandoned (WriteFile)
//   RangesDone        the helper ending a split's last  the opener              none: an untimed wait;
//                     range (SplitList::Finished); a    (WaitForRanges, from    each counter changes
//                     helper done opening its copy      RangeScan::Finish)      before its sender takes
//                     (SplitList::Take)                                         RangesMu, which the
//                                                                               opener holds from its
//                                                                               look to its wait
//   the gate          Gate::Release                     Engine::OpenFile,       Backstop(GateNapMs)
//                     (Engine::CloseFile,               queued in the walker's
//                     RangeScan::Finish) wakes the      order (Gate::Acquire)
//                     first queued; the writer moving
//                     to a file (Gate::WriterAt) wakes
//                     that file's waiter
//   FetchStage::Work  the walker feeding files and the  fetching threads with   none: an untimed wait;
//                     pacer after its look (WakeFor:    an empty queue, or      the queue, Waiting and
//                     one wake a file within the lead,  while another paces     Pacing are under
//                     at most Waiting sleepers);        (Run)                   FetchStage::Mu, held
//                     FetchStage::Stop (all)                                    from the look to the
//                                                                               wait
//   FetchStage::Pace  FetchStage::Stop only             the pacer: the next     FetchPaceMs, its
//                                                       file a lead ahead of    mechanism (the
//                                                       the scanners (Run)      scanners give no word)
//   (none)            no wake-up, by design             a thread that holds     none: it is ended with
//                                                       interrupts or ends the  the process
//                                                       run while another ends
//                                                       it
//                                                       (interruptstate.cpp,
//                                                       the layer's
//                                                       intr::Park)
//   a thread's end    the system, as the thread         JoinThread              none: each thread ends
//                     returns                           (Writer::Stop,          once told to stop
//                                                       Pool::Stop)
//
// The POSIX walk's own objects and wake-ups (its state, nodes, listings and
// readers; Work, Done, the readers' nap without a wake-up, a descriptor
// given back) are in platform/posix/walkorder.h; Win32's count of threads
// still starting, and the end of a run's wait for it and a late thread's
// park, neither with a wake-up, are in platform/win32/threads.cpp.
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
    bool ScanInline(const char *Path, sys::Where Found, const Finder &F, bool MayHandOver);
    ScanEnd ScanAlone(ReadWay Way, const Finder &F, const sys::File &File,
                      unsigned char *Buf, Reporter &Rep);
    // Scan Path here, or queue it for the pool.
    void Hand(const char *Path, sys::Where Found, const Finder &F);
    // Keep the first file of a walk with no pool, until the walk shows
    // whether it is the only one; false when there is no room for its path.
    bool HoldFirst(const char *Path, sys::Where Found, const Finder &F);
    void ScanHeld();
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
    char *HeldPath = nullptr;  // the first file, not yet scanned (HoldFirst)
    const Finder *HeldFinder = nullptr;
    sys::Where HeldFound = nullptr;
    Scratch Own;               // the walker's thread's
    Scratch *Theirs = nullptr; // one per worker
    int Buffers = 0;           // of them allocated
    int MaxOpeners = 0;        // threads that may take new files at once (0: all)
    alignas(64) std::atomic<int> Opening{0};  // threads taking or scanning one

    RangeScan Ranges;          // files being scanned in ranges
    FetchStage Fetch;          // brings files in ahead of the workers
};

}  // namespace hexpry
