// budget.cpp - the shared budget of report blocks.
#include "budget.h"

#include <stdlib.h>

#include "tuning.h"

namespace hexpry {

// Take Cap bytes of the budget when they fit: a part the writer is not at
// may fill it to the limit, the part it is at to the limit and reserve.
bool Budget::Fits(int64_t Cap, PartKey Key)
{
    int64_t Room = Limit + (Key == At.load(std::memory_order_seq_cst) ? Reserve : 0);
    int64_t H = Held.load(std::memory_order_seq_cst);
    while (H + Cap <= Room)
        if (Held.compare_exchange_weak(H, H + Cap, std::memory_order_seq_cst))
            return true;
    return false;
}

// Wait under Mu until Ready() or the part is abandoned; false for the latter.
template <class Cond>
static bool WaitFor(Mutex &Mu, CondVar &Cv, std::atomic<int> &Waiters, Cond Ready,
                    const std::atomic<bool> *Abandoned)
{
    std::unique_lock<Mutex> L(Mu);
    Waiters.fetch_add(1, std::memory_order_seq_cst);
    bool Got = false;
    while (!(Got = Ready()) &&
           !(Abandoned != nullptr && Abandoned->load(std::memory_order_acquire)))
        Cv.Wait(L, Backstop(tune::BudgetNapMs));
    Waiters.fetch_sub(1, std::memory_order_seq_cst);
    return Got;
}

Block *Budget::Get(size_t Cap, PartKey Key, const std::atomic<bool> *Abandoned)
{
    const int64_t Need = int64_t(Cap);
    for (;;) {
        if (!Fits(Need, Key) &&
            !WaitFor(Mu, Cv, Waiters, [&] { return Fits(Need, Key); }, Abandoned))
            return nullptr;
        Block *B = nullptr;
        if (Cap == MaxBlock()) {
            std::lock_guard<Mutex> G(SpareMu);
            if (Spares > 0)
                B = Spare[--Spares];
        }
        if (B == nullptr)
            B = static_cast<Block *>(malloc(offsetof(Block, Data) + Cap));
        if (B != nullptr) {
            B->Next.store(nullptr, std::memory_order_relaxed);
            B->Len = 0;
            B->Cap = uint32_t(Cap);
            return B;
        }
        Held.fetch_sub(Need, std::memory_order_seq_cst);
        // Out of memory rather than budget.  The parts before this one give
        // theirs back as the writer passes them, so a part the writer is not
        // at yet tries again once it is; only the writer's own part, with
        // nothing before it left to free, goes without.
        if (Key == At.load(std::memory_order_seq_cst) ||
            !WaitFor(Mu, Cv, Waiters, [&] { return Key == At.load(std::memory_order_seq_cst); },
                     Abandoned))
            return nullptr;
    }
}

void Budget::Notify()
{
    if (Waiters.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard<Mutex> G(Mu);
        Cv.NotifyAll();
    }
}

void Budget::Free(Block *B)
{
    if (B->Cap == MaxBlock()) {
        std::lock_guard<Mutex> G(SpareMu);
        if (Spares < MaxSpare) {
            Spare[Spares++] = B;
            return;
        }
    }
    free(B);
}

Budget::~Budget()
{
    while (Spares > 0)
        free(Spare[--Spares]);
}

void Budget::Written(const Block *B)
{
    int64_t Cap = int64_t(B->Cap);
    Held.fetch_sub(Cap, std::memory_order_seq_cst);
    // wake the waiters once a good share of the budget is free again, not
    // for every block
    FreedSinceWake += Cap;
    if (FreedSinceWake >= Limit / tune::BudgetWakeShare) {
        FreedSinceWake = 0;
        Notify();
    }
}

void Budget::Drop(Block *B)
{
    int64_t Cap = int64_t(B->Cap);
    free(B);
    Held.fetch_sub(Cap, std::memory_order_seq_cst);
}

void Budget::WriterAt(PartKey Key)
{
    At.store(Key, std::memory_order_seq_cst);
    FreedSinceWake = 0;
    Notify();
}

void Budget::WakeAll()
{
    std::lock_guard<Mutex> G(Mu);
    Cv.NotifyAll();
}

}  // namespace hexpry
