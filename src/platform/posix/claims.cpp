// claims - the listings of folders with files handed to the scan, by the
// folder's path as the walker spells it.  Each listing counts its own
// claims, so that a claim and its release cost one atomic step; the
// table is touched as the walker first claims in a listing (when it also
// lets go of a listing or two whose claims are spent), and when a thread
// looks up a folder other than its last one.  Every scanner does that at
// each small folder, so the table is split by the path's hash into
// shards with a lock each: one lock for all had fourteen scanners
// queueing behind each other and the walker.  A path walked twice at
// once (two arguments over one folder) keeps the listing registered
// first until its count is spent: both are the folder the walk listed
// there.
#include "claims.h"

#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "descriptors.h"
#include "engine/sync.h"

namespace posixdir {

namespace {

using ByPath = std::unordered_map<std::string, std::shared_ptr<const Listing>>;

struct alignas(64) Shard {
    hexpry::Mutex Mu;
    ByPath Held;
};

const size_t ShardCount = 64;  // a power of two

struct Claims {
    Shard Shards[ShardCount];
    // the listings held, oldest first, looked at in turn by the walker
    // (which alone adds and lets go) for those whose claims are spent
    std::deque<std::shared_ptr<const Listing>> Order;

    Shard &Of(const char *Dir, size_t Len)
    {
        return Shards[std::hash<std::string_view>()(std::string_view(Dir, Len)) &
                      (ShardCount - 1)];
    }
    Shard &Of(const std::string &Dir) { return Of(Dir.data(), Dir.size()); }
};

// Made once and never destroyed: workers may still release at exit.
Claims &All()
{
    static Claims *C = new Claims;
    return *C;
}

// The listing a thread looked up last, and its path.
struct LastLookup {
    std::string Dir;
    std::shared_ptr<const Listing> L;
};

}  // namespace

namespace {

// Let go of L: its claims are spent.
void Unhold(Claims &C, const Listing *L)
{
    Shard &S = C.Of(L->Path);
    std::lock_guard<hexpry::Mutex> G(S.Mu);
    auto It = S.Held.find(L->Path);
    if (It != S.Held.end() && It->second.get() == L)
        S.Held.erase(It);
    L->Registered.store(false, std::memory_order_release);
}

// Look at the two oldest listings held, letting go of one whose claims
// are spent and putting one still claimed at the back: so what is held
// stays near what the scan has not finished with.  Only the walker's
// thread, which alone makes new claims, lets go of listings.
void Sweep(Claims &C, std::vector<std::shared_ptr<const Listing>> &Gone)
{
    for (int Look = 0; Look < 2 && !C.Order.empty(); Look++) {
        std::shared_ptr<const Listing> L = std::move(C.Order.front());
        C.Order.pop_front();
        if (L->Claims.load(std::memory_order_acquire) == 0) {
            Unhold(C, L.get());
            Gone.push_back(std::move(L));
        } else {
            C.Order.push_back(std::move(L));
        }
    }
}

}  // namespace

void Claim(const std::shared_ptr<const Listing> &L)
{
    if (L->Claims.fetch_add(1, std::memory_order_acq_rel) > 0 ||
        L->Registered.load(std::memory_order_acquire))
        return;  // held for its path already
    CloseDeferred();  // the walker's thread shares the table
    Claims &C = All();
    std::vector<std::shared_ptr<const Listing>> Gone;  // let go once the lock is
    {
        Shard &S = C.Of(L->Path);
        std::lock_guard<hexpry::Mutex> G(S.Mu);
        std::shared_ptr<const Listing> &Slot = S.Held[L->Path];
        if (Slot && Slot != L && Slot->Claims.load(std::memory_order_acquire) > 0) {
            // the path's files are claimed in the listing held for it
            L->Claims.fetch_sub(1, std::memory_order_acq_rel);
            Slot->Claims.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        if (Slot)
            Slot->Registered.store(false, std::memory_order_release);
        Slot = L;
        L->Registered.store(true, std::memory_order_release);
    }
    C.Order.push_back(L);
    Sweep(C, Gone);
}

std::shared_ptr<const Listing> Claimed(const char *Path, const char **Name)
{
    const char *Slash = strrchr(Path, '/');
    *Name = Slash != nullptr ? Slash + 1 : Path;
    const size_t Len = size_t(*Name - Path);
    // a claim on the path is pending (the caller's file), so the listing
    // held for it cannot change meanwhile: the last one looked up, where
    // it is still held for the same path, is that one
    thread_local LastLookup Last;
    if (Last.L && Last.L->Registered.load(std::memory_order_acquire) && Last.Dir.size() == Len &&
        memcmp(Last.Dir.data(), Path, Len) == 0)
        return Last.L;
    Claims &C = All();
    try {
        Last.Dir.assign(Path, Len);
        Shard &S = C.Of(Last.Dir);
        std::lock_guard<hexpry::Mutex> G(S.Mu);
        auto It = S.Held.find(Last.Dir);
        Last.L = It != S.Held.end() ? It->second : nullptr;
    } catch (const std::bad_alloc &) {
        Last.Dir.clear();
        Last.L = nullptr;
    }
    return Last.L;
}

void Release(const Listing *L)
{
    // the walker lets the listing go later (Sweep); never below zero, so
    // that a name the user typed and opened here spends no file's claim
    long N = L->Claims.load(std::memory_order_acquire);
    while (N > 0 && !L->Claims.compare_exchange_weak(N, N - 1, std::memory_order_acq_rel))
        ;
}

void LetGoSpent()
{
    Claims &C = All();
    std::vector<std::shared_ptr<const Listing>> Gone;  // let go once the lock is
    {
        std::deque<std::shared_ptr<const Listing>> Kept;
        for (std::shared_ptr<const Listing> &L : C.Order) {
            if (L->Claims.load(std::memory_order_acquire) == 0) {
                Unhold(C, L.get());
                Gone.push_back(std::move(L));
            } else {
                Kept.push_back(std::move(L));
            }
        }
        C.Order.swap(Kept);
    }
    Gone.clear();
    CloseDeferred();  // the caller's thread shares the table
}

}  // namespace posixdir
