// pool.cpp - the worker threads and their sleep.
#include "pool.h"

#include <new>

#include "tuning.h"

namespace hexpry {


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
        if (Spinning.fetch_add(1, std::memory_order_relaxed) < tune::PoolMaxSpinners) {
            for (int k = 0; k < tune::PoolSpinRounds && !Found; k++) {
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
        sys::ScannerIdle(1);
        // a wake that finds the work gone is used up all the same, so the
        // next work to arrive sends another.  The walker mostly publishes a
        // file without a fence (PublishFenced, ring.h), so this look may
        // miss a file that came just now and the walker this sleeper: the
        // first nap is short, so that such a file waits PoolFirstNapMs at
        // most (less when the next one wakes us).
        int NapMs = tune::PoolFirstNapMs;
        while (!J.HasWork(J.Ctx) && !Stopping.load(std::memory_order_seq_cst)) {
            Cv.Wait(L, NapMs);
            NapMs = Backstop(tune::PoolNapMs);
            WakePending.store(false, std::memory_order_relaxed);
        }
        Idle.fetch_sub(1, std::memory_order_seq_cst);
        sys::ScannerIdle(-1);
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
