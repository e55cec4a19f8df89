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
    static int IdleFn(void *Ctx);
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
