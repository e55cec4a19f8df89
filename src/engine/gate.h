// gate.h - the descriptors the engine may hold open at once.  Every open
// of a file to scan takes one and its close gives it back; one is kept
// for the file the writer is at, so that file can always be opened even
// when every other worker holds one while its report waits.
#pragma once

#include <atomic>

#include "sync.h"

namespace hexpry {

class Gate {
public:
    void Init(int Count) { Limit = Count > 1 ? Count : 1; }

    // Wait for a descriptor; ForWriter: the file the writer is at.
    template <class IsCurrent>
    void Acquire(IsCurrent ForWriter)
    {
        for (;;) {
            int N = InUse.load(std::memory_order_relaxed);
            int Room = Limit - (ForWriter() ? 0 : 1);
            if (N < Room) {
                if (InUse.compare_exchange_weak(N, N + 1, std::memory_order_acq_rel))
                    return;
                continue;
            }
            std::unique_lock<Mutex> L(Mu);
            Waiters.fetch_add(1, std::memory_order_seq_cst);
            if (InUse.load(std::memory_order_seq_cst) >= Room)
                Cv.Wait(L, 2);
            Waiters.fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    void Release()
    {
        InUse.fetch_sub(1, std::memory_order_seq_cst);
        if (Waiters.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<Mutex> G(Mu);
            Cv.NotifyOne();
        }
    }

    // How many are held now.
    int Held() const { return InUse.load(std::memory_order_relaxed); }

private:
    int Limit = 1;
    std::atomic<int> InUse{0};
    std::atomic<int> Waiters{0};
    Mutex Mu;
    CondVar Cv;
};

}  // namespace hexpry
