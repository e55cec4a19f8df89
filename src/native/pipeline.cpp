// pipeline.cpp - the native platScanner and platFlush.
//
// The walker's thread opens each file it is handed, splits a large one
// into ranges, and queues the ranges in the walker's order.  Worker
// threads take them from the front and scan them; each range keeps its
// report lines in a few blocks.  The walker's thread also writes: it
// takes the report blocks of the oldest range still unwritten, in order,
// so the output is exactly the sequential program's.  What is held is
// bounded twice: only so many ranges may be queued or in flight (the
// walker's thread writes while it waits), and a range that has filled
// its blocks ahead of its turn waits until they are written.
//
// With a single usable CPU there is no pool: each file is scanned in the
// walker's thread as it is found, and its report written as it grows.
#include "pipeline.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filescan.h"
#include "kernels/kernels.h"
#include "messages.h"
#include "platform/platform.h"
#include "platform/posix/openscan.h"
#include "report.h"

namespace hexpry {

PipelineTuning &Tuning()
{
    static PipelineTuning T;
    return T;
}

int UsableCpus()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof Set, &Set) != 0)
        return 1;
    int N = CPU_COUNT(&Set);
    return N > 0 ? N : 1;
}

namespace {

// ------------------------------------------------------------ output

void OutputFailed()
{
    fputs(MSG_WRITE_FAILED, stderr);
    exit(1);
}

void Put(const char *Data, size_t Len)
{
    if (Len != 0 && fwrite(Data, 1, Len, stdout) != Len)
        OutputFailed();
    if (ferror(stdout))
        OutputFailed();
}

void PutLine(const char *Text, const std::string &Path)
{
    std::string Line(msgLineLength(Text, Path.c_str()), '\0');
    msgFormatLine(&Line[0], Text, Path.c_str());
    Put(Line.data(), Line.size());
}

void PutHeader(const std::string &Path)
{
    PutLine(MSG_HEADER, Path);
}

// ------------------------------------------------------------ one file

// An open file and how to scan it.
struct FileInfo {
    int Fd = -1;
    bool Sized = false;  // a regular file of known, non-zero size
    uint64_t Size = 0;
    const unsigned char *Map = nullptr;  // the whole file, when mapped
};

// Open Path; false when it cannot be opened or is a FIFO, socket or
// device (see OpenForScan).
bool OpenFile(const char *Path, FileInfo *Info)
{
    struct stat St;
    int Fd = OpenForScan(Path, &St);
    if (Fd < 0)
        return false;
    Info->Fd = Fd;
    if (S_ISREG(St.st_mode) && St.st_size > 0) {
        Info->Sized = true;
        Info->Size = uint64_t(St.st_size);
        // large files are mapped and scanned in ranges; small ones read
        if (Info->Size > Tuning().SplitAbove)
            Info->Map = MapFile(Fd, Info->Size);
    }
    return true;
}

void CloseFile(const FileInfo &Info)
{
    UnmapFile(Info.Map, Info.Size);
    close(Info.Fd);
}

// Scratch memory of one scanning thread.
struct Scratch {
    std::vector<unsigned char> Buf;
    unsigned char *Get(size_t Block)
    {
        if (Buf.size() < Block + CarryRoom)
            Buf.resize(Block + CarryRoom);
        return Buf.data();
    }
};

// Scan the matches starting in [Start, End) of a file; the whole stream
// when the file's size is not known.  False on a read error.
bool ScanPart(const Finder &F, const FileInfo &Info, uint64_t Start,
              uint64_t End, Scratch &S, ReportSink &R)
{
    const PipelineTuning &T = Tuning();
    if (!Info.Sized)
        return ScanStream(F, Info.Fd, T.StreamBlock, S.Get(T.StreamBlock), R);
    if (Info.Map != nullptr)
        return ScanRangeMapped(F, Info.Fd, Info.Map, Start, End, Info.Size, R);
    return ScanRangeRead(F, Info.Fd, Start, End, Info.Size, T.ReadBlock,
                         S.Get(T.ReadBlock), R);
}

// ------------------------------------------------------------ inline

// Writes one file's report straight out, the path before the first line.
class DirectSink : public ReportSink {
public:
    explicit DirectSink(const std::string &Path) : Path(Path) {}
    void Deliver(std::vector<char> &Block) override
    {
        if (Block.empty())
            return;
        if (!HeaderDone) {
            PutHeader(Path);
            HeaderDone = true;
        }
        Put(Block.data(), Block.size());
    }

private:
    const std::string &Path;
    bool HeaderDone = false;
};

void ScanInline(const Finder &F, const std::string &Path)
{
    static Scratch S;
    FileInfo Info;
    if (!OpenFile(Path.c_str(), &Info)) {
        PutLine(MSG_OPEN_FAILED, Path);
        return;
    }
    DirectSink R(Path);
    bool Ok = true;
    if (!Info.Sized) {
        Ok = ScanPart(F, Info, 0, 0, S, R);
    } else {
        // in ranges, so that no more than one range is mapped at a time
        const uint64_t Step = Tuning().RangeSize;
        for (uint64_t Start = 0; Ok && Start < Info.Size; Start += Step) {
            uint64_t End = Info.Size - Start > Step ? Start + Step : Info.Size;
            Ok = ScanPart(F, Info, Start, End, S, R);
        }
    }
    R.Finish();
    CloseFile(Info);
    if (!Ok)
        PutLine(MSG_READ_FAILED, Path);
}

// ------------------------------------------------------------ the pool
//
// Who touches what.  The walker's thread alone owns the queue of files
// in their order (Pending) and writes.  It hands new files to the workers
// through a ring that it alone fills and they take from without a lock.
// A worker that opens a large file offers its other ranges, in order,
// through a list under the pool's lock, which is also taken to pass
// report blocks; files without a match never take it.

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

struct Job;

// One range of a file: the matches that start in [Start, End).  A file
// whose size is not known is one range, read to its end.
struct Range {
    Job *J = nullptr;
    uint64_t Start = 0, End = 0;
    std::deque<std::vector<char>> Blocks;  // report lines; under Mu
    std::atomic<int> BlockCount{0};
    bool Failed = false;                   // set before Done
    std::atomic<bool> Done{false};
};

// One file handed over by the walker.
struct Job {
    Job(const char *Path, const std::shared_ptr<const Finder> &F) : Path(Path), F(F)
    {
        First.J = this;
    }
    std::string Path;
    std::shared_ptr<const Finder> F;
    FileInfo Info;          // set by the opener
    bool OpenFailed = false;
    uint64_t Step = 0;      // length of its ranges
    std::atomic<size_t> Count{1};  // number of ranges
    Range First;
    // the other ranges of a split file; under Mu
    std::deque<Range *> Rest;
    uint64_t Next = 0;      // where the next range to hand out starts
    size_t Scanning = 0;    // ranges handed out and not yet scanned
    bool AllHanded = false;
    // published by workers
    std::atomic<bool> Closed{false};     // scanned, and no worker refers to it
    std::atomic<bool> Abandoned{false};  // a read error: the rest is not reported
    // the writer's own
    size_t Written = 0;     // ranges written
    bool HeaderDone = false;
};

struct Pool {
    std::mutex Mu;
    std::condition_variable WorkCv;    // there may be work to take
    std::condition_variable RoomCv;    // report blocks were written
    std::vector<std::vector<char>> Spare;  // written blocks, for reuse
    std::deque<Job *> Split;           // opened files with ranges to hand out
    size_t InFlight = 0;               // their ranges not yet written
    size_t MaxInFlight = 0;
    size_t Mapped = 0;                 // mapped ranges being scanned
    size_t MaxMapped = 0;
    size_t RoomWaiters = 0;
    size_t Ahead = 0;                  // bytes of report blocks not yet written
    std::atomic<Range *> Current{nullptr};  // the range being written
    std::atomic<bool> Throttled{false};  // a range is held back by a limit
    std::atomic<int> SplitOffered{0};  // about how many ranges Split offers
    std::atomic<Job *> Head{nullptr};  // the oldest unwritten file

    // the ring of new files
    std::vector<Job *> Ring;
    std::atomic<size_t> Published{0};
    std::atomic<size_t> Taken{0};

    std::atomic<int> Idle{0};          // workers asleep on WorkCv
    std::mutex WriterMu;
    std::condition_variable WriterCv;
    std::atomic<bool> WriterWaits{false};

    std::deque<Job *> Pending;         // the writer's: files in order
    size_t MaxPending = 0;
    int Workers = 0;

    void WakeWriter()
    {
        if (WriterWaits.load()) {
            std::lock_guard<std::mutex> G(WriterMu);
            WriterCv.notify_one();
        }
    }
    void WakeWorkers(bool All)
    {
        if (Idle.load() > 0) {
            std::lock_guard<std::mutex> G(Mu);
            if (All)
                WorkCv.notify_all();
            else
                WorkCv.notify_one();
        }
    }
};

// Never destroyed: workers may still be waiting when the process exits.
Pool *ThePool = nullptr;

// Hands a range's report blocks to the writer; waits while the range
// holds as many as it may before its turn.
class RangeSink : public ReportSink {
public:
    RangeSink(Pool &P, Range &R) : P(P), R(R) {}
    void Deliver(std::vector<char> &Block) override
    {
        if (Block.empty())
            return;
        std::vector<char> Fresh;
        {
            std::unique_lock<std::mutex> L(P.Mu);
            // ranges ahead of their turn share a budget; the one being
            // written holds a few blocks, which the writer is taking
            while (!R.J->Abandoned.load() &&
                   (&R == P.Current.load()
                        ? R.Blocks.size() >= 4
                        : P.Ahead + Block.size() > Tuning().ReportBytes)) {
                P.RoomWaiters++;
                P.RoomCv.wait(L);
                P.RoomWaiters--;
            }
            if (!P.Spare.empty()) {
                Fresh.swap(P.Spare.back());
                P.Spare.pop_back();
            }
            R.Blocks.emplace_back();
            R.Blocks.back().swap(Block);
            R.BlockCount.fetch_add(1);
            P.Ahead += R.Blocks.back().size();
        }
        Block.swap(Fresh);
        P.WakeWriter();
    }

private:
    Pool &P;
    Range &R;
};

// Hand out the next range of a split file.  Called with Mu held.
Range *HandOut(Pool &P, Job *J)
{
    Range *R = new Range;
    R->J = J;
    R->Start = J->Next;
    R->End = J->Info.Size - J->Next > J->Step ? J->Next + J->Step : J->Info.Size;
    J->Next = R->End;
    J->AllHanded = J->Next >= J->Info.Size;
    J->Rest.push_back(R);
    J->Scanning++;
    P.InFlight++;
    return R;
}

// The next range of a split file, in order; the one the writer waits for
// is never held back, so the writer can always go on.
Range *TakeSplitLocked(Pool &P)
{
    while (!P.Split.empty()) {
        Job *J = P.Split.front();
        if (J->AllHanded) {
            P.Split.pop_front();
            continue;
        }
        // the range the writer waits for is never held back
        bool Needed = J == P.Head.load() && J->Rest.empty();
        if (!Needed && (P.InFlight >= P.MaxInFlight ||
                      (J->Info.Map != nullptr && P.Mapped >= P.MaxMapped))) {
            P.Throttled.store(true);
            return nullptr;
        }
        Range *R = HandOut(P, J);
        P.SplitOffered.fetch_sub(1);
        if (J->Info.Map != nullptr)
            P.Mapped++;
        return R;
    }
    return nullptr;
}

Range *TakeSplit(Pool &P)
{
    std::lock_guard<std::mutex> G(P.Mu);
    return TakeSplitLocked(P);
}

// A new file from the ring, if there is one.
Job *TakeNew(Pool &P)
{
    size_t T = P.Taken.load();
    while (T < P.Published.load()) {
        Job *J = P.Ring[T % P.Ring.size()];
        if (P.Taken.compare_exchange_weak(T, T + 1))
            return J;
    }
    return nullptr;
}

// Work to do: the next range of a split file before any new file, as
// the split file comes first in the walker's order.
bool TakeWork(Pool &P, Range **R, Job **New)
{
    if (P.SplitOffered.load() > 0 && !P.Throttled.load() && (*R = TakeSplit(P)) != nullptr)
        return true;
    return (*New = TakeNew(P)) != nullptr;
}

// Wait for work, looking out for it a while before going to sleep: the
// next file usually comes soon, and sleeping and waking costs more.
void WaitForWork(Pool &P, Range **R, Job **New)
{
    for (;;) {
        for (int k = 0; k < 20000; k++) {
            if (TakeWork(P, R, New))
                return;
            Pause();
        }
        // judge the limits afresh under the lock before sleeping
        std::unique_lock<std::mutex> L(P.Mu);
        P.Throttled.store(false);
        if ((*R = TakeSplitLocked(P)) != nullptr || (*New = TakeNew(P)) != nullptr)
            return;
        P.Idle.fetch_add(1);
        if (P.Taken.load() >= P.Published.load())
            P.WorkCv.wait_for(L, std::chrono::milliseconds(20));
        P.Idle.fetch_sub(1);
    }
}

// Open a new file and settle its ranges; when it is to be split, offer
// the ranges after the first.  False when it cannot be opened.
bool OpenJob(Pool &P, Job *J)
{
    if (!OpenFile(J->Path.c_str(), &J->Info)) {
        J->OpenFailed = true;
        return false;
    }
    const PipelineTuning &T = Tuning();
    const FileInfo &Info = J->Info;
    J->First.End = Info.Size;
    if (Info.Sized && Info.Size > T.SplitAbove && T.RangeSize > 0) {
        J->Step = T.RangeSize;
        size_t Count = size_t((Info.Size + T.RangeSize - 1) / T.RangeSize);
        J->Count.store(Count);
        J->First.End = T.RangeSize;
        {
            std::lock_guard<std::mutex> G(P.Mu);
            J->Next = T.RangeSize;
            J->Scanning = 1;
            if (Info.Map != nullptr)
                P.Mapped++;
            P.Split.push_back(J);
        }
        P.SplitOffered.fetch_add(int(Count - 1 > 1000000 ? 1000000 : Count - 1));
        P.WakeWorkers(true);
    }
    return true;
}

// A worker that finishes a range of a split file goes on with the next
// one of the same file, whatever the limits: so the range the writer
// waits for is always scanned by someone, even when every other worker
// waits with a report ahead of its turn.
void Worker(Pool *P)
{
    Scratch S;
    Range *Next = nullptr;
    for (;;) {
        Range *R = Next;
        Job *New = nullptr;
        Next = nullptr;
        if (R == nullptr)
            WaitForWork(*P, &R, &New);
        bool Opened = true;
        if (New != nullptr) {
            R = &New->First;
            Opened = OpenJob(*P, New);
        }
        Job *J = R->J;
        bool Split = J->Count > 1;
        bool Ok = true;
        if (Opened && !J->Abandoned.load()) {
            RangeSink Sink(*P, *R);
            Ok = ScanPart(*J->F, J->Info, R->Start, R->End, S, Sink);
            Sink.Finish();
        }
        R->Failed = !Ok;
        bool Last = true;
        if (Split) {
            std::lock_guard<std::mutex> G(P->Mu);
            J->Scanning--;
            if (!J->AllHanded) {
                Next = HandOut(*P, J);
                P->SplitOffered.fetch_sub(1);
            } else if (J->Info.Map != nullptr) {
                P->Mapped--;
                if (P->Throttled.load()) {
                    P->Throttled.store(false);
                    P->WorkCv.notify_all();
                }
            }
            Last = J->AllHanded && J->Scanning == 0;
        }
        if (Last) {
            if (Opened)
                CloseFile(J->Info);
            J->Closed.store(true);
        }
        R->Done.store(true);  // the last this worker touches of R or J
        P->WakeWriter();
    }
}

Pool *GetPool(int Threads)
{
    const PipelineTuning &T = Tuning();
    if (ThePool == nullptr) {
        ThePool = new Pool;
        Pool &P = *ThePool;
        P.Workers = Threads;
        P.MaxPending = 8 * size_t(Threads) + 16;
        P.Ring.resize(P.MaxPending);
        for (int i = 0; i < Threads; i++)
            std::thread(Worker, ThePool).detach();
    }
    Pool &P = *ThePool;
    P.MaxInFlight = T.RangesAhead != 0 ? T.RangesAhead : size_t(2 * P.Workers + 4);
    uint64_t Mapped = T.MappedBytes / (T.RangeSize ? T.RangeSize : 1);
    P.MaxMapped = Mapped > 0 ? size_t(Mapped) : 1;
    return ThePool;
}

// The range of J the writer is at, or nullptr when it is not handed out yet.
Range *WriterRange(Pool &P, Job *J)
{
    if (J->Written == 0)
        return &J->First;
    std::lock_guard<std::mutex> G(P.Mu);
    return J->Rest.empty() ? nullptr : J->Rest.front();
}

// Write what the oldest unwritten file has; false when it has nothing
// yet.  The walker's thread only.
bool WriteStep(Pool &P)
{
    if (P.Pending.empty())
        return false;
    Job *J = P.Pending.front();
    if (J->Written == J->Count) {
        if (!J->Closed.load())
            return false;
        P.Pending.pop_front();
        P.Head.store(P.Pending.empty() ? nullptr : P.Pending.front());
        if (J->Count > 1) {
            // the list of split files lets go of it lazily: not after this
            std::lock_guard<std::mutex> G(P.Mu);
            auto It = std::find(P.Split.begin(), P.Split.end(), J);
            if (It != P.Split.end())
                P.Split.erase(It);
        }
        if (J->OpenFailed)
            PutLine(MSG_OPEN_FAILED, J->Path);
        delete J;
        if (P.SplitOffered.load() > 0 || P.Throttled.load()) {
            // another file is now the oldest: its ranges may go
            std::lock_guard<std::mutex> G(P.Mu);
            P.Throttled.store(false);
            P.WorkCv.notify_all();
        }
        return true;
    }
    Range *R = WriterRange(P, J);
    if (R == nullptr)
        return false;
    if (P.Current.load() != R) {
        // the range now being written may go on whatever it holds
        P.Current.store(R);
        std::lock_guard<std::mutex> G(P.Mu);
        if (P.RoomWaiters != 0)
            P.RoomCv.notify_all();
    }
    bool Done = R->Done.load();  // before the blocks: they come first
    if (R->BlockCount.load() > 0) {
        std::vector<char> Block;
        {
            std::lock_guard<std::mutex> G(P.Mu);
            Block.swap(R->Blocks.front());
            R->Blocks.pop_front();
            R->BlockCount.fetch_sub(1);
            P.Ahead -= Block.size();
            if (P.RoomWaiters != 0)
                P.RoomCv.notify_all();
        }
        if (!J->Abandoned.load()) {
            if (!J->HeaderDone)
                PutHeader(J->Path);
            J->HeaderDone = true;
            Put(Block.data(), Block.size());
        }
        std::lock_guard<std::mutex> G(P.Mu);
        if (P.Spare.size() < 8) {
            Block.clear();
            P.Spare.push_back(std::move(Block));
        }
        return true;
    }
    if (!Done)
        return false;
    bool Report = R->Failed && !J->Abandoned.load();
    if (R->Failed)
        J->Abandoned.store(true);
    if (J->Written > 0) {
        std::lock_guard<std::mutex> G(P.Mu);
        J->Rest.pop_front();
        delete R;
        P.InFlight--;
        if (P.Throttled.load()) {
            P.Throttled.store(false);
            P.WorkCv.notify_all();
        }
    }
    if (Report) {
        std::lock_guard<std::mutex> G(P.Mu);
        if (P.RoomWaiters != 0)
            P.RoomCv.notify_all();
    }
    J->Written++;
    if (Report)
        PutLine(MSG_READ_FAILED, J->Path);
    return true;
}

// Whether WriteStep would find something to do.
bool CanWrite(Pool &P)
{
    if (P.Pending.empty())
        return false;
    Job *J = P.Pending.front();
    if (J->Written == J->Count)
        return J->Closed.load();
    Range *R = WriterRange(P, J);
    return R != nullptr && (R->Done.load() || R->BlockCount.load() > 0);
}

// Sleep until a worker has moved on.  The flag is up before the last
// look, and a worker that sets what was looked for then sees it and
// wakes the writer under the same lock, so no wake-up is lost.
void WaitForWorkers(Pool &P)
{
    std::unique_lock<std::mutex> L(P.WriterMu);
    P.WriterWaits.store(true);
    if (!CanWrite(P))
        P.WriterCv.wait_for(L, std::chrono::milliseconds(50));
    P.WriterWaits.store(false);
}

// Queue a file behind every other, writing while the queue is full.
void ScanPooled(Pool &P, const std::shared_ptr<const Finder> &F,
                const char *Path)
{
    while (P.Pending.size() >= P.MaxPending)
        if (!WriteStep(P))
            WaitForWorkers(P);
    Job *J = new Job(Path, F);
    P.Pending.push_back(J);
    if (P.Pending.size() == 1)
        P.Head.store(J);
    size_t N = P.Published.load();
    P.Ring[N % P.Ring.size()] = J;
    P.Published.store(N + 1);
    P.WakeWorkers(false);
    while (WriteStep(P)) {
    }
}

void FlushPool(Pool &P)
{
    while (!P.Pending.empty())
        if (!WriteStep(P))
            WaitForWorkers(P);
}

// ------------------------------------------------------------ the hooks

std::shared_ptr<const Finder> Current;
Pool *CurrentPool = nullptr;

void ScanOne(const char *Path)
{
    if (CurrentPool != nullptr)
        ScanPooled(*CurrentPool, Current, Path);
    else
        ScanInline(*Current, Path);
}

}  // namespace

}  // namespace hexpry

extern "C" platFileFn platScanner(platFileFn Default,
                                  const unsigned char *Pattern, int Length)
{
    using namespace hexpry;
    if (Length < 1 || Length > MaxPatternLength)
        return Default;
    InstallFaultHandler();
    Current = std::make_shared<const Finder>(Pattern, Length);
    int Threads = Tuning().Threads > 0 ? Tuning().Threads : UsableCpus();
    // the walker's thread walks and writes; the others scan
    CurrentPool = Threads > 1 ? GetPool(Threads > 2 ? Threads - 1 : 2) : nullptr;
    return ScanOne;
}

extern "C" void platFlush(void)
{
    if (hexpry::ThePool != nullptr)
        hexpry::FlushPool(*hexpry::ThePool);
}
