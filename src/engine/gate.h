// gate.h - the descriptors the engine may hold open at once.  Every open
// of a file to scan takes one and its close gives it back; one is kept
// for the file the writer is at, so that file can always be opened even
// when every other worker holds one while its report waits.
//
// Waiters queue in the walker's order of their files and a descriptor
// given back goes to the first of them, the file the output needs
// soonest; the file the writer moves to is woken as it becomes the
// writer's, since the kept descriptor is then its own.  Each waiter
// sleeps on a condition of its own, so a wake-up goes to the one meant.
#pragma once

#include <atomic>
#include <cstdint>

#include "sync.h"
#include "tuning.h"

namespace hexpry {

class Gate {
public:
    void Init(int Count) { Limit = Count > 1 ? Count : 1; }

    // Wait for a descriptor for the file Seq (in the walker's order).
    void Acquire(uint64_t Seq)
    {
        if (Waiters.load(std::memory_order_seq_cst) == 0 && TryTake(Seq))
            return;
        std::unique_lock<Mutex> L(Mu);
        Waiter Me;
        Me.Seq = Seq;
        Waiter **At = &Queue;
        while (*At != nullptr && (*At)->Seq < Seq)
            At = &(*At)->Next;
        Me.Next = *At;
        *At = &Me;
        Waiters.fetch_add(1, std::memory_order_seq_cst);
        // only the first in the queue takes one, so they go in order; the
        // timed wait backs up the wake-ups of Release and WriterAt
        while (!(Queue == &Me && TryTake(Seq)))
            Me.Cv.Wait(L, Backstop(tune::GateNapMs));
        Queue = Me.Next;
        Waiters.fetch_sub(1, std::memory_order_seq_cst);
        if (Queue != nullptr && Fits(Queue->Seq))
            Queue->Cv.NotifyOne();  // one more is free: the next goes too
    }

    void Release()
    {
        InUse.fetch_sub(1, std::memory_order_seq_cst);
        if (Waiters.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<Mutex> G(Mu);
            if (Queue != nullptr)
                Queue->Cv.NotifyOne();
        }
    }

    // The writer is now at the file Seq: the kept descriptor is its.
    void WriterAt(uint64_t Seq)
    {
        Writer.store(Seq, std::memory_order_seq_cst);
        if (Waiters.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<Mutex> G(Mu);
            if (Queue != nullptr && Queue->Seq == Seq)
                Queue->Cv.NotifyOne();
        }
    }

    // How many are held now.
    int Held() const { return InUse.load(std::memory_order_relaxed); }

private:
    struct Waiter {
        uint64_t Seq = 0;
        Waiter *Next = nullptr;
        CondVar Cv;
    };

    // Room for one more for the file Seq: all of them for the writer's
    // file, all but the kept one for the others.
    bool Fits(uint64_t Seq) const
    {
        int Room = Limit - (Writer.load(std::memory_order_seq_cst) == Seq ? 0 : 1);
        return InUse.load(std::memory_order_seq_cst) < Room;
    }

    bool TryTake(uint64_t Seq)
    {
        for (;;) {
            int N = InUse.load(std::memory_order_seq_cst);
            int Room = Limit - (Writer.load(std::memory_order_seq_cst) == Seq ? 0 : 1);
            if (N >= Room)
                return false;
            if (InUse.compare_exchange_weak(N, N + 1, std::memory_order_seq_cst))
                return true;
        }
    }

    int Limit = 1;
    std::atomic<int> InUse{0};
    std::atomic<int> Waiters{0};
    std::atomic<uint64_t> Writer{0};  // the file the writer is at
    Mutex Mu;
    Waiter *Queue = nullptr;          // under Mu, by Seq
};

}  // namespace hexpry
