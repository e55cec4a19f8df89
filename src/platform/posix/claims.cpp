// claims - the listings of folders with files handed to the scan, by the
// folder's path as the walker spells it, each with a count of its files
// not yet done with.  A path walked twice (two arguments over one folder)
// keeps the listing claimed first until its count is spent: both are the
// folder the walk listed there.
#include "claims.h"

#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/sync.h"

namespace posixdir {

namespace {

struct Claims {
    struct Entry {
        std::shared_ptr<const Listing> L;
        size_t Files = 0;
    };
    hexpry::Mutex Mu;
    std::unordered_map<std::string, Entry> ByPath;
};

// Made once and never destroyed: workers may still release at exit.
Claims &All()
{
    static Claims *C = new Claims;
    return *C;
}

}  // namespace

void Claim(const std::shared_ptr<const Listing> &L)
{
    Claims &C = All();
    std::lock_guard<hexpry::Mutex> G(C.Mu);
    Claims::Entry &E = C.ByPath[L->Path];
    if (!E.L)
        E.L = L;
    E.Files++;
}

std::shared_ptr<const Listing> Claimed(const char *Path, const char **Name)
{
    const char *Slash = strrchr(Path, '/');
    *Name = Slash != nullptr ? Slash + 1 : Path;
    Claims &C = All();
    // the folder's path in a buffer of the thread's, grown once
    thread_local std::string Dir;
    try {
        Dir.assign(Path, size_t(*Name - Path));
        std::lock_guard<hexpry::Mutex> G(C.Mu);
        auto It = C.ByPath.find(Dir);
        return It != C.ByPath.end() ? It->second.L : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void Release(const Listing *L)
{
    Claims &C = All();
    std::shared_ptr<const Listing> Last;  // let go once the lock is
    {
        std::lock_guard<hexpry::Mutex> G(C.Mu);
        auto It = C.ByPath.find(L->Path);
        if (It == C.ByPath.end() || It->second.L.get() != L)
            return;
        if (--It->second.Files == 0) {
            Last = std::move(It->second.L);
            C.ByPath.erase(It);
        }
    }
}

}  // namespace posixdir
