// keptroot - the listings of the folder that consecutive arguments share,
// and of the folders below it.
//
// A listing is kept only when it is whole and readable, within a fixed
// budget of memory for all of them.  A folder below the first is watched
// from just before its read where the kernel can report its changes
// (keptwatch.h): the changes reported are collected once per argument,
// and a folder changed is listed again, with every folder kept below it.
// Any other kept folder must have been unchanged for a few seconds before
// it was read: file systems stamp changes at the clock's tick (or
// coarser), so a change made within the tick after a read could leave the
// stamp as it was.  The next argument looks such a folder up once (stat,
// links followed as for any typed name) and reuses its listing only if it
// is the same folder with the same stamps: a name added, removed or
// renamed in it changes them, so a reused listing holds what a fresh one
// would.  A change the walk has not yet collected, made while an argument
// is walked, shows from the next argument on: as in any one walk, where
// the folders ahead of the walker are listed before it gets there.
//
// The folders below are kept only from the second argument that shares
// the first directory on: a walk of one argument, the usual case, pays
// nothing for them.  That walk's folders are read by the walker itself,
// each looked up just before its read, and none is read ahead; once the
// budget is spent the rest are listed ahead as in any other walk.
#include "keptroot.h"

#include <sys/stat.h>
#include <time.h>

#include <new>
#include <unordered_map>

#include "keptwatch.h"
#include "tuning.h"

namespace posixdir {

namespace {

// How long a folder must have been unchanged before its read.
constexpr long long QuietSeconds = 2;
// What a kept folder costs beside its listing: the listing's own object,
// its place in the table and its path.
constexpr size_t EntryBytes = 256;

struct Entry {
    std::shared_ptr<Listing> L;
    RootStamp Stamp;
    // shared with the searches under way, which outlive a kept listing
    // let go for want of memory
    std::shared_ptr<const std::vector<size_t>> Dirs;
};

struct Kept {
    Entry Root;
    bool InUse = false;  // the current walk's first directory came back kept
    std::unordered_map<std::string, Entry> Below;  // by the walker's path
    // the kept folder below that the walker entered last, whose
    // directories its subdirectory search asks for next
    const Listing *Last = nullptr;
    std::shared_ptr<const std::vector<size_t>> LastDirs;
    std::unordered_map<int, std::string> Watched;  // a watch's folder
    size_t Bytes = 0;    // held by Root and Below, against the budget
    bool Spent = false;  // a folder below was not kept for the budget
};

// Made once and never destroyed: the held descriptors last to the exit.
Kept &TheKept()
{
    static Kept *K = new Kept;
    return *K;
}

size_t Budget()
{
    long long B = hexpry::PosixKnobs().KeptBytes;
    return B >= 0 ? size_t(B) : hexpry::tune::KeptBytes;
}

RootStamp Look(const std::string &Path)
{
    RootStamp S;
    struct stat St;
    if (stat(Path.empty() ? "." : Path.c_str(), &St) != 0)
        return S;
    S.Taken = true;
    S.Dev = St.st_dev;
    S.Ino = St.st_ino;
    S.Changed[0] = St.st_mtim.tv_sec;
    S.Changed[1] = St.st_mtim.tv_nsec;
    S.Changed[2] = St.st_ctim.tv_sec;
    S.Changed[3] = St.st_ctim.tv_nsec;
    struct timespec Now;
    if (clock_gettime(CLOCK_REALTIME, &Now) == 0)
        S.Quiet = St.st_mtim.tv_sec + QuietSeconds < Now.tv_sec &&
                  St.st_ctim.tv_sec + QuietSeconds < Now.tv_sec;
    return S;
}

bool Same(const RootStamp &A, const RootStamp &B)
{
    if (!A.Taken || !B.Taken || A.Dev != B.Dev || A.Ino != B.Ino)
        return false;
    for (int I = 0; I < 4; I++)
        if (A.Changed[I] != B.Changed[I])
            return false;
    return true;
}

// Whether L, read just after Stamp was taken, can stand for the folder
// while the stamp holds, or while its watch reports no change.
bool Trusted(const Listing &L, const RootStamp &Stamp)
{
    return Stamp.Taken && (Stamp.Quiet || Stamp.Watch >= 0) && L.Opened && L.Error == 0 &&
           !L.Short && L.Known && L.Dev == Stamp.Dev && L.Ino == Stamp.Ino;
}

size_t Cost(const Entry &E)
{
    return E.L->Bytes() + E.Dirs->capacity() * sizeof(size_t) + E.L->Path.size() + EntryBytes;
}

// E for L and Stamp, its directories' positions noted (std::bad_alloc).
void Fill(Entry &E, const std::shared_ptr<Listing> &L, const RootStamp &Stamp)
{
    std::shared_ptr<std::vector<size_t>> Dirs = std::make_shared<std::vector<size_t>>();
    for (size_t I = 0; I < L->Size(); I++)
        if (L->KindAt(I) == KindDir)
            Dirs->push_back(I);
    E.Dirs = std::move(Dirs);
    E.L = L;
    E.Stamp = Stamp;
}

void ForgetBelow(Kept &K)
{
    StopWatching();
    std::unordered_map<std::string, Entry>().swap(K.Below);
    K.Last = nullptr;
    K.LastDirs.reset();
    std::unordered_map<int, std::string>().swap(K.Watched);
    K.Bytes = K.Root.L ? Cost(K.Root) : 0;
    K.Spent = false;
}

// Let the kept folder Path go, with every folder kept below it: one found
// by its name in Path's listing may not be there any more.  A pass over
// all that is kept, made only for a folder changed.
void ForgetTree(Kept &K, const std::string &Path)
{
    for (auto It = K.Below.begin(); It != K.Below.end();) {
        if (It->first.compare(0, Path.size(), Path) != 0) {
            ++It;
            continue;
        }
        K.Bytes -= Cost(It->second);
        int W = It->second.Stamp.Watch;
        if (W >= 0) {
            Unwatch(W);
            K.Watched.erase(W);
        }
        if (K.Last == It->second.L.get()) {
            K.Last = nullptr;
            K.LastDirs.reset();
        }
        It = K.Below.erase(It);
    }
    K.Spent = false;
}

// Let go of what changed since the last argument, as the watches report.
void Collect(Kept &K)
{
    if (K.Watched.empty())
        return;
    try {
        std::vector<int> Changed;
        if (!Changes(&Changed)) {
            ForgetBelow(K);
            return;
        }
        for (int W : Changed) {
            auto It = K.Watched.find(W);
            if (It != K.Watched.end()) {
                std::string Path = It->second;
                ForgetTree(K, Path);
            }
        }
    } catch (const std::bad_alloc &) {
        ForgetBelow(K);
    }
}

}  // namespace

std::shared_ptr<Listing> KeptRoot(const std::string &Path, RootStamp *Stamp)
{
    Kept &K = TheKept();
    *Stamp = Look(Path);
    K.InUse = K.Root.L && K.Root.L->Path == Path && Same(K.Root.Stamp, *Stamp);
    if (K.InUse) {
        Collect(K);
        return K.Root.L;
    }
    // another folder, or this one changed: let the old listings (and the
    // descriptors they may hold) go before the new one is read
    ForgetKept();
    return nullptr;
}

void KeepRoot(const std::shared_ptr<Listing> &L, const RootStamp &Stamp)
{
    if (!Trusted(*L, Stamp))
        return;
    Kept &K = TheKept();
    try {
        Entry E;
        Fill(E, L, Stamp);
        if (Cost(E) > Budget())
            return;
        K.Root = std::move(E);
        K.Bytes = Cost(K.Root);
    } catch (const std::bad_alloc &) {
        ForgetKept();
    }
}

bool Reusing(const Listing *Parent)
{
    const Kept &K = TheKept();
    return K.InUse && Parent != nullptr &&
           (Parent == K.Root.L.get() || Parent->Root.get() == K.Root.L.get());
}

std::shared_ptr<Listing> KeptBelow(const std::string &Path, RootStamp *Stamp)
{
    Kept &K = TheKept();
    auto It = K.Below.find(Path);
    if (It != K.Below.end()) {
        Entry &E = It->second;
        // a watched folder is as it was read until its watch reports a
        // change; any other is looked up
        if (E.Stamp.Watch < 0)
            *Stamp = Look(Path);
        if (E.Stamp.Watch >= 0 || Same(E.Stamp, *Stamp)) {
            K.Last = E.L.get();
            K.LastDirs = E.Dirs;
            return E.L;
        }
        // changed since: the listing read instead takes its place
        ForgetTree(K, Path);
    } else {
        *Stamp = Look(Path);
    }
    if (Stamp->Taken)
        Stamp->Watch = Watch(Path);  // before the read, so no change is missed
    return nullptr;
}

bool KeepBelow(const std::shared_ptr<Listing> &L, const RootStamp &Stamp)
{
    Kept &K = TheKept();
    RootStamp S = Stamp;
    auto Same = S.Watch >= 0 ? K.Watched.find(S.Watch) : K.Watched.end();
    if (Same != K.Watched.end() && Same->second != L->Path)
        S.Watch = -1;  // one folder under two paths: its watch is the other's
    bool Kept = false;
    try {
        if (Trusted(*L, S)) {
            Entry E;
            Fill(E, L, S);
            size_t C = Cost(E);
            if (K.Bytes + C > Budget()) {
                K.Spent = true;
            } else {
                ForgetTree(K, L->Path);  // what was kept there, if any
                if (S.Watch >= 0)
                    K.Watched[S.Watch] = L->Path;
                K.Below.emplace(L->Path, std::move(E));
                K.Bytes += C;
                Kept = true;
            }
        }
    } catch (const std::bad_alloc &) {
        // what is kept already still holds; the rest is read as usual
        K.Spent = true;
    }
    if (!Kept && S.Watch >= 0) {
        K.Watched.erase(S.Watch);
        Unwatch(S.Watch);
    }
    return !K.Spent;
}

void ForgetKept()
{
    Kept &K = TheKept();
    K.Root = Entry();
    K.InUse = false;
    ForgetBelow(K);
}

std::shared_ptr<const std::vector<size_t>> KeptDirs(const Listing *L)
{
    Kept &K = TheKept();
    if (!K.Root.L)
        return nullptr;
    if (K.Root.L.get() == L)
        return K.Root.Dirs;
    if (K.Last == L)
        return K.LastDirs;
    if (K.Below.empty() || L->Root.get() != K.Root.L.get())
        return nullptr;
    auto It = K.Below.find(L->Path);
    return It != K.Below.end() && It->second.L.get() == L ? It->second.Dirs : nullptr;
}

}  // namespace posixdir
