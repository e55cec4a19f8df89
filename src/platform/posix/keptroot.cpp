// keptroot - the listing of the folder that consecutive arguments share.
//
// A listing is kept only when it is whole and readable, within a fixed
// budget of memory, and when the folder had not changed for a few seconds
// before it was read: file systems stamp changes at the clock's tick (or
// coarser), so a change made within the tick after a read could leave the
// stamp as it was.  The next argument looks the folder up once (stat,
// links followed as for any typed name) and reuses the listing only if it
// is the same folder with the same stamps.
#include "keptroot.h"

#include <sys/stat.h>
#include <time.h>

#include <new>

namespace posixdir {

namespace {

// The most a kept listing may hold: a 100,000-name folder fits, and the
// run's peak memory stays well inside its limit.
constexpr size_t KeptBytes = 8 << 20;
// How long the folder must have been unchanged before its read.
constexpr long long QuietSeconds = 2;

struct Kept {
    std::shared_ptr<Listing> L;
    RootStamp Stamp;
    std::vector<size_t> Dirs;
};

// Made once and never destroyed: the held descriptor lasts to the exit.
Kept &TheKept()
{
    static Kept *K = new Kept;
    return *K;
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

}  // namespace

std::shared_ptr<Listing> KeptRoot(const std::string &Path, RootStamp *Stamp)
{
    Kept &K = TheKept();
    *Stamp = Look(Path);
    if (K.L && K.L->Path == Path && Same(K.Stamp, *Stamp))
        return K.L;
    // another folder, or this one changed: let the old listing (and the
    // descriptor it may hold) go before the new one is read
    ForgetKept();
    return nullptr;
}

void KeepRoot(const std::shared_ptr<Listing> &L, const RootStamp &Stamp)
{
    if (!Stamp.Taken || !Stamp.Quiet || !L->Opened || L->Error != 0 || L->Short ||
        !L->Known || L->Dev != Stamp.Dev || L->Ino != Stamp.Ino || L->Bytes() > KeptBytes)
        return;
    Kept &K = TheKept();
    try {
        std::vector<size_t> Dirs;
        for (size_t I = 0; I < L->Size(); I++)
            if (L->KindAt(I) == KindDir)
                Dirs.push_back(I);
        K.Dirs.swap(Dirs);
        K.L = L;
        K.Stamp = Stamp;
    } catch (const std::bad_alloc &) {
        ForgetKept();
    }
}

void ForgetKept()
{
    Kept &K = TheKept();
    K.L.reset();
    std::vector<size_t>().swap(K.Dirs);
}

const std::vector<size_t> *KeptDirs(const Listing *L)
{
    Kept &K = TheKept();
    return K.L && K.L.get() == L ? &K.Dirs : nullptr;
}

}  // namespace posixdir
