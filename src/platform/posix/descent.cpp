// descent - the walker's descent chain, and the listings read ahead of it.
//
// The walker enters directories depth first in listing order (the tree
// of walkorder.h).  A reader that finishes hands the listing over in its
// node; the walker, when it gets there, takes it, or, if it is still
// being read, reads further ahead itself and sleeps only when nothing is
// left to read, or reads it itself if nobody has started it.
#include "descent.h"

#include <string.h>

#include <mutex>
#include <new>

#include "descriptors.h"
#include "keptroot.h"
#include "readahead.h"
#include "walkorder.h"

namespace posixdir {

namespace {

using hexpry::tune::GraveBatch;
using hexpry::tune::GravesMost;
using hexpry::tune::WalkerSpins;

// What the walker let go of since it last handed a batch to the readers;
// the walker's alone.
std::vector<std::shared_ptr<const void>> &Buried()
{
    static auto *B = new std::vector<std::shared_ptr<const void>>;
    return *B;
}

// Under the lock: hand a full batch to the readers, the first idle one
// woken for it.  The listings were mostly made by readers, whose memory
// the walker would otherwise wait for, in the allocator, with the reader
// that is allocating; the walker sets the pace over small files.
void HandGraves(State &S)
{
    std::vector<std::shared_ptr<const void>> &B = Buried();
    if (B.size() < GraveBatch)
        return;
    if (S.Threads.empty() || S.Stop || S.Graves.size() >= GravesMost) {
        B.clear();  // no reader runs (one CPU), or none has come: freed here
        return;
    }
    try {
        if (S.Graves.empty())
            S.Graves.swap(B);
        else
            S.Graves.insert(S.Graves.end(), std::make_move_iterator(B.begin()),
                            std::make_move_iterator(B.end()));
    } catch (const std::bad_alloc &) {
        // freed here then
    }
    B.clear();
    if (S.Idle > 0)
        S.Work.NotifyOne();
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
                    hexpry::sys::Relax();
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
    // the walk's first directory, every one was found by the walk.  A
    // listing short of memory is never entered: the caller frees what the
    // run holds and enters again, or ends the run.
    // The walk's first directory may be the one the argument before read,
    // and then so may the folders below it (keptroot.h): such a walk
    // starts no readers while what it enters is kept or the walker can
    // keep it, and lists ahead as usual once the budget is spent.
    Lock.unlock();
    RootStamp Stamp;
    const Listing *Up = Top != nullptr ? Top->L.get() : nullptr;
    const bool Reuse = Top != nullptr && Reusing(Up);
    std::shared_ptr<Listing> L = Top == nullptr ? KeptRoot(K->Path, &Stamp)
                                 : Reuse        ? KeptBelow(K->Path, &Stamp)
                                                : nullptr;
    bool Ahead = !L;  // the readers list ahead of the walker from here
    if (!L) {
        L = ReadListing(K->Path, Top != nullptr, Up);
        if (Top == nullptr)
            KeepRoot(L, Stamp);
        else if (Reuse)
            Ahead = !KeepBelow(L, Stamp);
    }
    // a kept listing's directories are at hand: a big folder's files are
    // not passed over once per argument
    std::shared_ptr<const std::vector<size_t>> Dirs = Ahead ? nullptr : KeptDirs(L.get());
    Lock.lock();
    if (L->Short)
        throw std::bad_alloc();
    Finish(S, K.get(), std::move(L), Dirs.get());
    if (Ahead && !S.Started && (!K->Subdirs.empty() || Reuse))
        StartThreads(S);
    if (!K->Subdirs.empty() && S.Idle > 0)
        S.Work.NotifyOne();  // new directories to read ahead
    return K;
}

}  // namespace

void Bury(std::shared_ptr<const void> What)
{
    if (!St().Started)
        return;  // no reader to free it: it goes here, now
    try {
        Buried().push_back(std::move(What));
    } catch (const std::bad_alloc &) {
        // freed here then
    }
}

std::shared_ptr<const Listing> Enter(const std::string &Path)
{
    State &S = St();
    std::unique_lock<hexpry::Mutex> Lock(S.M);
    Node *Top = S.Chain.empty() ? nullptr : S.Chain.back().get();
    CloseDeferred();
    HandGraves(S);
    std::shared_ptr<Node> K = Arrive(S, Lock, Top, Path);
    SayUnreadable(*K->L);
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
    std::unique_lock<hexpry::Mutex> Lock(S.M);
    if (S.Chain.empty())
        return;
    std::shared_ptr<Node> K = S.Chain.back();
    S.Chain.pop_back();
    bool Full = WindowFull(S);
    Drop(S, K.get());
    if (K->Index != Outside && !S.Chain.empty())
        DropKid(S, S.Chain.back().get(), K->Index);
    WakeIfFreed(S, Full);
    if (S.Chain.empty() && S.Started) {
        StopThreads(S, Lock);
        // the readers are gone: what was left for them goes here
        FreeGraves(S, Lock);
        Lock.unlock();
        Buried().clear();
        return;
    }
    Lock.unlock();
    Bury(std::move(K));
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

}  // namespace posixdir
