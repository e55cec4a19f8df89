// descent - the walker's descent chain, and the listings read ahead of it.
//
// The directories the walker has entered, and those read ahead of it,
// form a small tree.  Each node is one directory with its listing and its
// subdirectories in listing order; a subdirectory gets a node of its own
// once somebody starts to read it.  The walker enters directories depth
// first in that order, so of the directories nobody reads yet, the one
// it will need first is the first unread subdirectory of some node that
// has been read; those nodes are kept ordered by where that subdirectory
// lies in the walk, and a reader takes the first.  A reader that finishes
// hands the listing over in its node; the walker, when it gets there,
// takes it, or, if it is still being read, reads further ahead itself
// and sleeps only when nothing is left to read, or reads it itself if
// nobody has started it.
//
// What the walker passes over (a subdirectory whose path would not fit,
// one on the descent chain) is dropped with everything read below it.
// At most MaxAhead listings, holding at most MaxAheadBytes, wait ahead
// of the walker; each reader holds one directory descriptor at a time.
#include "descent.h"

#include <pthread.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "../hpconfig.h"
#include "engine/sync.h"

namespace posixdir {

namespace {

const size_t MaxAhead = 512;
const size_t MaxAheadBytes = 2 << 20;
const size_t ReaderStack = 512 << 10;
const size_t Outside = size_t(-1);  // a node that is nobody's subdirectory
const int WalkerSpins = 200;

inline void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

struct Node {
    Node *Parent = nullptr;          // valid while the node is not dropped
    size_t Index = Outside;          // its place in Parent->Kids
    size_t Depth = 0;                // below the walk's first directory
    bool Tracked = false;            // read ahead: the walk's first
                                     // directory and its subdirectories
    std::string Path;
    std::shared_ptr<Listing> L;      // set when Ready
    std::atomic<bool> Ready{false};
    std::atomic<bool> Reading{false};  // a reader is at it
    bool Dropped = false;            // the walker will never ask for it
    bool Ahead = false;              // counts against the read-ahead bounds
    bool Queued = false;             // in State::Unread
    std::vector<const char *> Subdirs;         // names, into L, in order
    std::vector<std::shared_ptr<Node>> Kids;   // Kids[i]: Subdirs[i], once
                                               // somebody started it
    size_t Visited = 0;              // Subdirs before this are passed
};

// Whether subdirectory KA of A comes before subdirectory KB of B in the
// walk (depth first, in listing order); both nodes are Tracked.
bool Before(const Node *A, size_t KA, const Node *B, size_t KB)
{
    bool BDeeper = false;
    while (A->Depth > B->Depth) {
        KA = A->Index;
        A = A->Parent;
    }
    while (B->Depth > A->Depth) {
        KB = B->Index;
        B = B->Parent;
        BDeeper = true;
    }
    while (A != B) {
        KA = A->Index;
        A = A->Parent;
        KB = B->Index;
        B = B->Parent;
    }
    // the same subdirectory: the one not lifted is an ancestor of the other
    return KA != KB ? KA < KB : BDeeper;
}

// Nodes with subdirectories nobody reads yet, by where the first of them
// lies in the walk.
struct FirstUnread {
    bool operator()(const Node *A, const Node *B) const
    {
        return Before(A, A->Kids.size(), B, B->Kids.size());
    }
};

struct State {
    hexpry::Mutex M;
    hexpry::CondVar Work;            // readers wait here for work
    hexpry::CondVar Done;            // the walker waits here for a listing
    std::vector<std::shared_ptr<Node>> Chain;  // the walker's alone
    std::set<Node *, FirstUnread> Unread;
    size_t Ahead = 0;                // nodes read ahead, not yet entered
    size_t AheadBytes = 0;           // ... and the memory of their listings
    int Wanted = 0;                  // read-ahead threads allowed ...
    int Always = 0;                  // ... of which these read whenever
                                     // there is work, the rest only while
                                     // scanners are idle
    int (*IdleProbe)(void *) = nullptr;  // how many scanners are idle
    void *IdleCtx = nullptr;
    hexpry::CondVar Extra;           // the rest wait here between looks
    bool Started = false;
    bool Stop = false;
    bool WalkerWaits = false;
    int Idle = 0;
    std::vector<pthread_t> Threads;
};

// Made once and never destroyed: at exit, threads may still wait on it.
State &St()
{
    static State *S = new State;
    return *S;
}

bool WindowFull(const State &S)
{
    return S.Ahead >= MaxAhead || S.AheadBytes >= MaxAheadBytes;
}

// Readers sleep while the window is full; wake one when it no longer is.
void WakeIfFreed(State &S, bool WasFull)
{
    if (WasFull && !WindowFull(S) && S.Idle > 0)
        S.Work.NotifyOne();
}

// N's first unread subdirectory is about to change: take N out of the
// order, to be put back by Requeue.
void Unqueue(State &S, Node *N)
{
    if (N->Queued) {
        S.Unread.erase(N);
        N->Queued = false;
    }
}

// Without the memory to queue it, N's remaining subdirectories are left
// to the walker.
void Requeue(State &S, Node *N)
{
    if (N->Tracked && N->Ready && !N->Dropped && N->Kids.size() < N->Subdirs.size()) {
        try {
            S.Unread.insert(N);
            N->Queued = true;
        } catch (const std::bad_alloc &) {
        }
    }
}

// Forget N and everything below it; nodes a reader still holds go when it
// lets go of them.
void Drop(State &S, Node *N)
{
    if (N->Dropped)
        return;
    Unqueue(S, N);
    N->Dropped = true;
    if (N->Ahead) {
        N->Ahead = false;
        S.Ahead--;
        if (N->Ready)
            S.AheadBytes -= N->L->Bytes();
    }
    for (std::shared_ptr<Node> &K : N->Kids)
        if (K)
            Drop(S, K.get());
    N->Kids.clear();
}

void DropKid(State &S, Node *N, size_t I)
{
    if (I < N->Kids.size() && N->Kids[I]) {
        Drop(S, N->Kids[I].get());
        N->Kids[I].reset();
    }
}

bool SameDirectory(const Listing &A, const Listing &B)
{
    return A.Known && B.Known && A.Dev == B.Dev && A.Ino == B.Ino;
}

// N has its listing: note its subdirectories, unless N is one of its own
// ancestors (a bind mount), which the walker will not enter.  Without the
// memory to note them, the walker reads them as it gets there.
void Finish(State &S, Node *N, std::shared_ptr<Listing> L)
{
    N->L = std::move(L);
    N->Ready.store(true, std::memory_order_release);
    for (Node *A = N->Parent; A != nullptr; A = A->Parent)
        if (A->L && SameDirectory(*A->L, *N->L))
            return;
    try {
        for (size_t I = 0; I < N->L->Size(); I++) {
            const char *Name = N->L->Name(I);
            // the walker skips a subdirectory whose path would not fit,
            // and never enters one whose name begins with '.'
            if (N->L->KindAt(I) == KindDir && Name[0] != '.' &&
                N->Path.size() + strlen(Name) + 1 < HP_MAXDIR)
                N->Subdirs.push_back(Name);
        }
    } catch (const std::bad_alloc &) {
        N->Subdirs.clear();
    }
    Requeue(S, N);
}

// A node for N's first unread subdirectory; N is as it was when there is
// no memory for it (std::bad_alloc).
std::shared_ptr<Node> NewKid(State &S, Node *N)
{
    Unqueue(S, N);
    std::shared_ptr<Node> K;
    try {
        K = std::make_shared<Node>();
        K->Parent = N;
        K->Index = N->Kids.size();
        K->Depth = N->Depth + 1;
        K->Tracked = N->Tracked;
        K->Path = N->Path + N->Subdirs[K->Index] + "/";
        N->Kids.push_back(K);
    } catch (const std::bad_alloc &) {
        Requeue(S, N);
        throw;
    }
    Requeue(S, N);
    return K;
}

// The next directory to read ahead, in the walker's order, or null.
std::shared_ptr<Node> Pick(State &S)
{
    if (WindowFull(S) || S.Unread.empty())
        return nullptr;
    return NewKid(S, *S.Unread.begin());
}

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
        Lock.unlock();
        std::shared_ptr<Listing> L = ReadListing(K->Path, true);
        Lock.lock();
        K->Reading = false;
        if (K->Dropped)
            return true;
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

bool ScannersIdle(const State &S)
{
    return S.IdleProbe != nullptr && S.IdleProbe(S.IdleCtx) > 0;
}

// A read-ahead thread.  The first few read whenever there is work and
// sleep until woken; the rest take a CPU only while the engine leaves one
// idle (a tree of small files, where the walk is what everyone waits
// for), and look again every millisecond, since nobody wakes them.
void *Reader(void *Arg)
{
    State &S = St();
    const bool Always = reinterpret_cast<intptr_t>(Arg) < S.Always;
    std::unique_lock<hexpry::Mutex> Lock(S.M);
    while (!S.Stop) {
        if (Always) {
            if (!ReadAhead(S, Lock)) {
                S.Idle++;
                S.Work.Wait(Lock);
                S.Idle--;
            }
        } else if (!ScannersIdle(S) || !ReadAhead(S, Lock)) {
            S.Extra.Wait(Lock, 1);
        }
    }
    return nullptr;
}

void StartThreads(State &S)
{
    S.Started = true;
    pthread_attr_t Attr;
    if (pthread_attr_init(&Attr) != 0)
        return;
    pthread_attr_setstacksize(&Attr, ReaderStack);
    for (int I = 0; I < S.Wanted; I++) {
        pthread_t T;
        // a thread that cannot be made leaves the walk with the ones it has
        if (pthread_create(&T, &Attr, Reader, reinterpret_cast<void *>(intptr_t(I))) != 0)
            break;
        S.Threads.push_back(T);
    }
    pthread_attr_destroy(&Attr);
}

// Where Path is the subdirectory Subdirs[i] of N at or after N->Visited,
// its i; else Outside.
size_t FindKid(const Node *N, const std::string &Path)
{
    size_t Base = N->Path.size();
    if (Path.size() < Base + 2 || Path.back() != '/' ||
        Path.compare(0, Base, N->Path) != 0)
        return Outside;
    size_t Length = Path.size() - Base - 1;
    for (size_t I = N->Visited; I < N->Subdirs.size(); I++)
        if (strlen(N->Subdirs[I]) == Length &&
            memcmp(N->Subdirs[I], Path.data() + Base, Length) == 0)
            return I;
    return Outside;
}

// The node for Path, a subdirectory of the chain's last directory Top,
// or the first directory of a walk; its listing is ready.
std::shared_ptr<Node> Arrive(State &S, std::unique_lock<hexpry::Mutex> &Lock, Node *Top,
                             const std::string &Path)
{
    size_t I = Top != nullptr ? FindKid(Top, Path) : Outside;
    std::shared_ptr<Node> K;
    if (I != Outside) {
        bool Full = WindowFull(S);
        for (size_t J = Top->Visited; J < I; J++)
            DropKid(S, Top, J);
        WakeIfFreed(S, Full);
        Top->Visited = I + 1;
        if (I < Top->Kids.size() && Top->Kids[I]) {
            K = Top->Kids[I];
            if (!K->Ready && K->Reading) {
                // a listing takes some microseconds: look again a few
                // times before going to sleep
                Lock.unlock();
                for (int Spin = 0; Spin < WalkerSpins && !K->Ready && K->Reading; Spin++)
                    Relax();
                Lock.lock();
            }
            // then read further ahead while K's reader finishes, and sleep
            // only when there is nothing left to read
            while (!K->Ready && K->Reading) {
                if (ReadAhead(S, Lock))
                    continue;
                S.WalkerWaits = true;
                S.Done.Wait(Lock);
                S.WalkerWaits = false;
            }
            if (K->Ready) {
                if (K->Ahead) {
                    bool Full = WindowFull(S);
                    K->Ahead = false;
                    S.Ahead--;
                    S.AheadBytes -= K->L->Bytes();
                    WakeIfFreed(S, Full);
                }
                return K;
            }
            // its reader had no memory for it
        } else {
            if (Top->Kids.size() < I) {
                // passed over before anyone read them
                Unqueue(S, Top);
                Top->Kids.resize(I);
                Requeue(S, Top);
            }
            K = NewKid(S, Top);
        }
    } else {
        // the first directory of a walk, or one the walk did not list
        K = std::make_shared<Node>();
        K->Parent = Top;
        K->Tracked = Top == nullptr;
        K->Path = Path;
    }
    // nobody reads it: the walker does, and readers leave it alone; below
    // the walk's first directory, every one was found by the walk
    Lock.unlock();
    std::shared_ptr<Listing> L = ReadListing(K->Path, Top != nullptr);
    Lock.lock();
    Finish(S, K.get(), std::move(L));
    if (!K->Subdirs.empty()) {
        if (!S.Started && S.Wanted > 0)
            StartThreads(S);
        if (S.Idle > 0)
            S.Work.NotifyOne();  // new directories to read ahead
    }
    return K;
}

}  // namespace

std::shared_ptr<const Listing> Enter(const std::string &Path)
{
    State &S = St();
    std::unique_lock<hexpry::Mutex> Lock(S.M);
    Node *Top = S.Chain.empty() ? nullptr : S.Chain.back().get();
    std::shared_ptr<Node> K = Arrive(S, Lock, Top, Path);
    for (const std::shared_ptr<Node> &C : S.Chain)
        if (SameDirectory(*C->L, *K->L)) {
            if (K->Index != Outside)
                DropKid(S, Top, K->Index);
            return nullptr;
        }
    S.Chain.push_back(K);
    return K->L;
}

void Leave()
{
    State &S = St();
    std::lock_guard<hexpry::Mutex> Lock(S.M);
    if (S.Chain.empty())
        return;
    std::shared_ptr<Node> K = S.Chain.back();
    S.Chain.pop_back();
    bool Full = WindowFull(S);
    Drop(S, K.get());
    if (K->Index != Outside && !S.Chain.empty())
        DropKid(S, S.Chain.back().get(), K->Index);
    WakeIfFreed(S, Full);
}

// Only the walker changes the chain, and readers never look at it, so
// the walker reads it without the lock.
size_t Depth()
{
    return St().Chain.size();
}

std::shared_ptr<const Listing> Current(const std::string &Path)
{
    State &S = St();
    if (S.Chain.empty() || S.Chain.back()->Path != Path)
        return nullptr;
    return S.Chain.back()->L;
}

void StartReadAhead(int Threads, int Extra)
{
    State &S = St();
    std::lock_guard<hexpry::Mutex> Lock(S.M);
    S.Wanted = Threads + Extra;
    S.Always = Threads;
}

void SetIdleProbe(int (*Probe)(void *), void *Ctx)
{
    State &S = St();
    std::lock_guard<hexpry::Mutex> Lock(S.M);  // readers call it under the lock
    S.IdleProbe = Probe;
    S.IdleCtx = Ctx;
}

void StopReadAhead()
{
    State &S = St();
    std::vector<pthread_t> Threads;
    {
        std::lock_guard<hexpry::Mutex> Lock(S.M);
        S.Stop = true;
        S.Work.NotifyAll();
        S.Extra.NotifyAll();
        Threads.swap(S.Threads);
    }
    for (pthread_t T : Threads)
        pthread_join(T, nullptr);
}

}  // namespace posixdir
