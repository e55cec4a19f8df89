// descriptors - counting what the run holds, and waiting for a give-back.
//
// A count alone cannot tell "the run holds none" from "the last one held
// came back between the failed open and the look": with one descriptor
// free (ulimit -n 4) and three threads taking turns with it, the holder
// often closes just before the loser looks.  So every give-back also
// advances a generation, and a thread notes the generation as it counts
// its open: a failed open after which the generation moved is simply
// tried again.
#include "descriptors.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "engine/sync.h"
#include "testhooks.h"
#include "tuning.h"

namespace posixdir {

namespace {

struct Descriptors {
    std::atomic<int> Held{0};
    std::atomic<unsigned long> Given{0};  // give-backs so far
    std::atomic<int> Waiting{0};
    hexpry::Mutex Mu;
    hexpry::CondVar Back;
};

// Made once and never destroyed: threads may still use it at exit.
Descriptors &Fds()
{
    static Descriptors *D = new Descriptors;
    return *D;
}

// The generation this thread saw as it counted its last open, and how
// many looks in a row found the run holding none.
thread_local unsigned long SeenGiven = 0;
thread_local int EmptyLooks = 0;

}  // namespace

void TookDescriptor()
{
    Descriptors &D = Fds();
    SeenGiven = D.Given.load(std::memory_order_seq_cst);
    D.Held.fetch_add(1, std::memory_order_seq_cst);
}

void UntookDescriptor()
{
    Fds().Held.fetch_sub(1, std::memory_order_seq_cst);
}

void GaveDescriptor()
{
    Descriptors &D = Fds();
    D.Held.fetch_sub(1, std::memory_order_seq_cst);
    D.Given.fetch_add(1, std::memory_order_seq_cst);
    if (D.Waiting.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard<hexpry::Mutex> G(D.Mu);
        D.Back.NotifyAll();
    }
}

bool AwaitDescriptor()
{
    Descriptors &D = Fds();
    std::unique_lock<hexpry::Mutex> L(D.Mu);
    D.Waiting.fetch_add(1, std::memory_order_seq_cst);
    bool Again = true;
    if (D.Given.load(std::memory_order_seq_cst) != SeenGiven) {
        // one came back since the open was counted: try at once
        EmptyLooks = 0;
    } else if (D.Held.load(std::memory_order_seq_cst) > 0) {
        // the timed wait backs up a give-back whose wake-up came before
        // this thread waited; the caller then simply tries again
        EmptyLooks = 0;
        D.Back.Wait(L, hexpry::Backstop(hexpry::tune::DescriptorNapMs));
    } else if (EmptyLooks < hexpry::tune::EmptyDescriptorLooks) {
        // held by nothing of the run's count: a descriptor of the C
        // library or a system file read in passing may free it shortly
        EmptyLooks++;
        L.unlock();
        usleep(1000);
        L.lock();
    } else {
        EmptyLooks = 0;
        Again = false;
    }
    D.Waiting.fetch_sub(1, std::memory_order_seq_cst);
    return Again;
}

}  // namespace posixdir
