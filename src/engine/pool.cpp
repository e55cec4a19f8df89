// pool.cpp - the worker threads and their sleep.
#include "pool.h"

#include <new>

namespace hexpry {

namespace {
// Looks for work before sleeping: long enough to catch the next file of a
// walk in full flow, short enough that an idle worker leaves the CPU to
// the walker and the writer.
const int SpinRounds = 300;
// At most this many idle workers spin at once; the others sleep at once.
// Each spinner keeps reading the lines that the walker writes for every
// file it hands out, so with every CPU spinning the walker, which then
// sets the pace, stalls on them: over /usr/share with 15 CPUs, 14
// spinners took 590-630 ms of CPU and 59-61 ms, 4 took 470-480 ms and
// 54-57 ms; with 8 CPUs or fewer a cap of 2 or 4 measured the same as none.
const int MaxSpinners = 4;
}  // namespace

int Pool::Start(int Count, Jobs Work, size_t StackBytes)
{
    J = Work;
    Members = new (std::nothrow) Member[Count > 0 ? Count : 1];
    if (Members == nullptr)
        return 0;
    for (int i = 0; i < Count; i++) {
        Members[i].P = this;
        Members[i].Index = i;
        Members[i].T = sys::StartThread(Main, &Members[i], StackBytes);
        if (Members[i].T == nullptr)
            break;  // the engine goes on with the workers it has
        Started++;
    }
    return Started;
}

void Pool::Stop()
{
    if (Members == nullptr)
        return;
    {
        std::lock_guard<Mutex> G(Mu);
        Stopping.store(true, std::memory_order_seq_cst);
        Cv.NotifyAll();
    }
    for (int i = 0; i < Started; i++)
        sys::JoinThread(Members[i].T);
    delete[] Members;
    Members = nullptr;
    Started = 0;
}

void Pool::Main(void *Arg)
{
    Member *M = static_cast<Member *>(Arg);
    if (M->P->J.Begin != nullptr)
        M->P->J.Begin(M->P->J.Ctx, M->Index);
    M->P->Run(M->Index);
}

void Pool::WakeOne()
{
    std::lock_guard<Mutex> G(Mu);
    WakePending.store(true, std::memory_order_relaxed);
    Cv.NotifyOne();
}

void Pool::Run(int Index)
{
    for (;;) {
        if (J.Work(J.Ctx, Index))
            continue;
        bool Found = false;
        if (Spinning.fetch_add(1, std::memory_order_relaxed) < MaxSpinners) {
            for (int k = 0; k < SpinRounds && !Found; k++) {
                sys::Relax();
                Found = J.HasWork(J.Ctx);
            }
        }
        Spinning.fetch_sub(1, std::memory_order_relaxed);
        if (Found)
            continue;
        std::unique_lock<Mutex> L(Mu);
        // a wake sent while nobody slept reached no one: the next work to
        // arrive must send another
        WakePending.store(false, std::memory_order_relaxed);
        Idle.fetch_add(1, std::memory_order_seq_cst);
        // a wake that finds the work gone is used up all the same, so the
        // next work to arrive sends another.  The walker publishes a file
        // without a fence, so this look may miss a file that came just now
        // and the walker this sleeper: the first nap is short, so that
        // such a file waits 2 ms at most (less when the next one wakes us).
        int NapMs = 2;
        while (!J.HasWork(J.Ctx) && !Stopping.load(std::memory_order_seq_cst)) {
            Cv.Wait(L, NapMs);
            NapMs = 500;
            WakePending.store(false, std::memory_order_relaxed);
        }
        Idle.fetch_sub(1, std::memory_order_seq_cst);
        WakePending.store(false, std::memory_order_relaxed);
        if (Stopping.load(std::memory_order_seq_cst) && !J.HasWork(J.Ctx))
            return;
        L.unlock();
        // pass the wake on while more is waiting
        if (J.HasWork(J.Ctx) && Idle.load(std::memory_order_seq_cst) > 0)
            WakeOne();
    }
}

}  // namespace hexpry
