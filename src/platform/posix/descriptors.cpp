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

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/sync.h"
#include "engine/system.h"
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

// The thread opens in a table of its own (a scanner that copied it).
// The count is of the table every other thread shares, which the limit
// bounds on its own; what a thread opens and closes in its own table is
// not counted there, so that the scanners' opens and closes, every file
// of a walk, touch no line another thread writes.
thread_local bool OwnTable = false;

}  // namespace

void TookDescriptor()
{
    if (OwnTable)
        return;
    Descriptors &D = Fds();
    SeenGiven = D.Given.load(std::memory_order_seq_cst);
    D.Held.fetch_add(1, std::memory_order_seq_cst);
}

void UntookDescriptor()
{
    if (OwnTable)
        return;
    Fds().Held.fetch_sub(1, std::memory_order_seq_cst);
}

void GaveDescriptor()
{
    if (OwnTable)
        return;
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

namespace {

// Descriptors of the shared table let go by threads outside it.
struct Deferred {
    std::atomic<bool> Any{false};
    hexpry::Mutex Mu;
    std::vector<int> Fds;
};

Deferred &Later()
{
    static Deferred *D = new Deferred;
    return *D;
}

}  // namespace

void MarkOwnTable()
{
    OwnTable = true;
}

bool InOwnTable()
{
    return OwnTable;
}

void CloseShared(int Fd)
{
    if (!OwnTable) {
        close(Fd);
        GaveDescriptor();
        return;
    }
    Deferred &D = Later();
    std::lock_guard<hexpry::Mutex> G(D.Mu);
    try {
        D.Fds.push_back(Fd);
    } catch (const std::bad_alloc &) {
        return;  // left open: a descriptor, never another thread's file
    }
    D.Any.store(true, std::memory_order_release);
}

void CloseDeferred()
{
    Deferred &D = Later();
    if (OwnTable || !D.Any.load(std::memory_order_acquire))
        return;
    std::vector<int> Fds;
    {
        std::lock_guard<hexpry::Mutex> G(D.Mu);
        Fds.swap(D.Fds);
        D.Any.store(false, std::memory_order_release);
    }
    for (int Fd : Fds) {
        close(Fd);
        GaveDescriptor();
    }
}

namespace {

std::atomic<int> FoldersHeld{0};

// The soft limit on descriptors, a large one where there is none.
long SoftLimit()
{
    struct rlimit Lim;
    if (getrlimit(RLIMIT_NOFILE, &Lim) != 0)
        return 1024;
    return Lim.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(Lim.rlim_cur);
}

int ShareOfLimit()
{
    // what the scanners (a file and a copy each), the walker, its
    // readers and the standard streams need first; half the rest
    long Need = hexpry::tune::StandardStreams + 2L * (hexpry::sys::UsableCpus() + 2) +
                hexpry::tune::FolderSlack;
    long Share = (SoftLimit() - Need) / 2;
    return Share < 0 ? 0 : Share > hexpry::tune::MostFoldersHeld ? hexpry::tune::MostFoldersHeld
                                                                  : int(Share);
}

}  // namespace

int FolderShare()
{
    static const int Share = ShareOfLimit();
    return Share;
}

void ReserveTable()
{
    long Want = FolderShare() + hexpry::tune::StandardStreams +
                2L * (hexpry::sys::UsableCpus() + 2) + hexpry::tune::FolderSlack +
                hexpry::tune::TableSlack;
    long Last = std::min(Want, SoftLimit()) - 1;
    if (Last < hexpry::tune::StandardStreams)
        return;
    // a duplicate at the highest slot wanted makes the table that large;
    // the table stays so once it is closed.  Any open standard stream
    // will do, and without one the table simply grows as it must.
    for (int From = 0; From < hexpry::tune::StandardStreams; From++) {
        int Fd = fcntl(From, F_DUPFD_CLOEXEC, int(Last));
        if (Fd >= 0) {
            close(Fd);
            return;
        }
    }
}

bool TakeFolderPlace()
{
    if (FoldersHeld.fetch_add(1, std::memory_order_relaxed) < FolderShare())
        return true;
    FoldersHeld.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void GiveFolderPlace()
{
    FoldersHeld.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace posixdir
