// readahead.cpp - the threads that list directories ahead of the walker,
// in the order it will enter them (walkorder.h), and hand the listings
// over in their nodes.  Each reader holds one directory descriptor at a
// time.
#include "readahead.h"

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <new>

#include "descent.h"
#include "descriptors.h"
#include "heaps.h"

namespace posixdir {

namespace {

// The engine's scanning threads asleep now (CountIdleScanners).
std::atomic<int> IdleScanners{0};

// Read-ahead threads that always read, once the engine has found the tree
// cold (Widen): a listing then waits on the device, and one thread listing
// at a time starves the reads of the files (0: not found cold).
std::atomic<int> WideListers{0};

// Threads that read directories ahead of the walker: none on one CPU,
// where the walker would only wait for them; a few on more, since one
// listing is quick and the scan needs the CPUs ...
int ReadAheadThreads(int Cpus)
{
    if (Cpus <= 1)
        return 0;
    if (Cpus < 8)
        return 1;
    return Cpus < 16 ? 2 : 3;
}

// ... and, from 8 CPUs, up to half the CPUs in all that read only while
// scanners are idle, as they are over trees of small files; with fewer
// CPUs they cost more than they bring (the figures: ExtraReadAhead in
// bench/RESULTS.md).
int ExtraReadAheadThreads(int Cpus)
{
    if (Cpus < 8)
        return 0;
    int Extra = Cpus / 2 - ReadAheadThreads(Cpus);
    return Extra > 0 ? Extra : 0;
}

}  // namespace

// Read one directory ahead of the walker; false when there was none to
// read.  Without the memory for it, the walker reads it as it gets there.
bool ReadAhead(State &S, std::unique_lock<hexpry::Mutex> &Lock)
{
    std::shared_ptr<Node> K;
    try {
        K = Pick(S);
        if (!K)
            return false;
        K->Ahead = true;
        K->Reading = true;
        S.Ahead++;
        if (S.Idle > 0 && !S.Unread.empty() && !WindowFull(S))
            S.Work.NotifyOne();  // more to read: let another reader help
        std::shared_ptr<Listing> Up = K->Parent->L;  // read, so it stays
        Lock.unlock();
        std::shared_ptr<Listing> L = ReadListing(K->Path, true, Up.get());
        Lock.lock();
        K->Reading = false;
        if (K->Dropped)
            return true;
        if (L->Short)
            throw std::bad_alloc();  // the walker reads it as it gets there
        Finish(S, K.get(), std::move(L));
        S.AheadBytes += K->L->Bytes();
        if (S.Idle > 0 && K->Subdirs.size() > 1)
            S.Work.NotifyOne();  // more than this reader takes next
    } catch (const std::bad_alloc &) {
        if (!Lock.owns_lock())
            Lock.lock();
        if (!K)
            return false;
        K->Reading = false;
        if (K->Ahead) {
            K->Ahead = false;
            S.Ahead--;
        }
    }
    if (S.WalkerWaits)
        S.Done.NotifyOne();
    return true;
}

namespace {

bool ScannersIdle()
{
    return IdleScanners.load(std::memory_order_relaxed) > 0;
}

// A read-ahead thread.  The first few read whenever there is work and
// sleep until woken; the rest take a CPU only while the engine leaves one
// idle (a tree of small files, where the walk is what everyone waits
// for), and look again every millisecond, since nobody wakes them.
void Reader(void *Arg)
{
    posixproc::ReserveHeap(hexpry::tune::ReaderHeapReserve);
    State &S = St();
    const bool Always = Arg != nullptr;
    std::unique_lock<hexpry::Mutex> Lock(S.M);
    while (!S.Stop) {
        if (FreeGraves(S, Lock))
            continue;  // the lock was let go: look at Stop again
        if (Always) {
            if (!ReadAhead(S, Lock)) {
                S.Idle++;
                S.Work.Wait(Lock);
                S.Idle--;
            }
        } else if (!ScannersIdle() || !ReadAhead(S, Lock)) {
            S.Extra.Wait(Lock, hexpry::tune::ExtraReaderNapMs);
        }
    }
}

}  // namespace

bool FreeGraves(State &S, std::unique_lock<hexpry::Mutex> &Lock)
{
    if (S.Graves.empty())
        return false;
    std::vector<std::shared_ptr<const void>> G;
    G.swap(S.Graves);
    Lock.unlock();
    G.clear();
    Lock.lock();
    return true;
}

// The read-ahead threads a walk may have, those that always read first;
// the counts come from the tuning in force, else from the CPUs.
static void Counts(int *Always, int *All)
{
    const hexpry::PosixTuning &T = hexpry::PosixKnobs();
    int Cpus = T.ReadAhead < 0 || T.ExtraReadAhead < 0 ? hexpry::sys::UsableCpus() : 1;
    *Always = T.ReadAhead >= 0 ? T.ReadAhead : ReadAheadThreads(Cpus);
    *All = *Always + (T.ExtraReadAhead >= 0 ? T.ExtraReadAhead : ExtraReadAheadThreads(Cpus));
    int Wide = WideListers.load(std::memory_order_relaxed);
    if (Wide > *Always) {
        *All += Wide - *Always;
        *Always = Wide;
    }
}

// Start a read-ahead thread, an Always one or not, while the room for it
// is there; false when it is not or no thread can be had.
static bool StartReader(State &S, bool Always)
{
    // under a limit on the address space, readers take at most a share
    // of what is left, which the engine's scanners and reports need more
    if (hexpry::sys::AddressSpaceLeft() / hexpry::tune::ReaderRoomShare <
        hexpry::tune::ReaderStack + hexpry::tune::ReaderOverhead)
        return false;
    hexpry::sys::Thread *T = hexpry::sys::StartThread(
        Reader, Always ? &S : nullptr, hexpry::tune::ReaderStack);
    if (T == nullptr)
        return false;
    try {
        S.Threads.push_back(T);
    } catch (const std::bad_alloc &) {
        // reserved for every thread the walk has: cannot happen
    }
    return true;
}

void StartThreads(State &S)
{
    posixproc::ReserveHeap(hexpry::tune::WalkerHeapReserve);  // the walker's thread
    S.Started = true;
    Counts(&S.Always, &S.Wanted);
    try {
        S.Threads.reserve(size_t(S.Wanted));
    } catch (const std::bad_alloc &) {
        return;  // the walker lists every directory itself
    }
    // a thread that cannot be made leaves the walk with the ones it has
    for (int I = 0; I < S.Wanted; I++)
        if (!StartReader(S, I < S.Always))
            break;
}

int WidenedTo()
{
    return WideListers.load(std::memory_order_relaxed);
}

void ForgetWidened()
{
    WideListers.store(0, std::memory_order_relaxed);
}

// The tree is found cold: from now on, this walk and the next list with
// up to Listers threads that always read.
void Widen(int Listers)
{
    State &S = St();
    std::unique_lock<hexpry::Mutex> Lock(S.M);
    if (Listers <= WideListers.load(std::memory_order_relaxed))
        return;
    WideListers.store(Listers, std::memory_order_relaxed);
    if (!S.Started || S.Stop)
        return;  // the walk's next start counts them
    int More = Listers - S.Always;
    if (More <= 0)
        return;
    try {
        S.Threads.reserve(S.Threads.size() + size_t(More));
    } catch (const std::bad_alloc &) {
        return;
    }
    for (int I = 0; I < More && StartReader(S, true); I++) {
        S.Always++;
        S.Wanted++;
    }
    if (!S.Unread.empty())
        S.Work.NotifyAll();
}

int WalkDescriptors()
{
    int Always, All;
    Counts(&Always, &All);
    return 1 + All + FolderShare();
}

void CountIdleScanners(int Delta)
{
    IdleScanners.fetch_add(Delta, std::memory_order_relaxed);
}

// The walk is over: no listing is left to read.  The readers go, and the
// next walk starts its own.
void StopThreads(State &S, std::unique_lock<hexpry::Mutex> &Lock)
{
    std::vector<hexpry::sys::Thread *> Threads;
    S.Stop = true;
    S.Work.NotifyAll();
    S.Extra.NotifyAll();
    Threads.swap(S.Threads);
    Lock.unlock();
    for (hexpry::sys::Thread *T : Threads)
        hexpry::sys::JoinThread(T);
    Lock.lock();
    S.Stop = false;
    S.Started = false;
}

}  // namespace posixdir
