// listing - reading one directory into a Listing.
//
// One open, one fstat (the directory's identity, for the descent chain),
// getdents64 into a large buffer until it reports the end, one close.
// The entry types come from d_type; only a file system that leaves them
// unknown costs an fstatat per entry.
#include "listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <atomic>
#include <new>

#include "descriptors.h"
#include "messages.h"
#include "tuning.h"

namespace posixdir {

namespace {

bool KindOfMode(mode_t Mode, Kind *K)
{
    if (S_ISREG(Mode))
        *K = KindFile;
    else if (S_ISDIR(Mode))
        *K = KindDir;
    else if (S_ISLNK(Mode))
        *K = KindLink;
    else if (S_ISBLK(Mode))
        *K = KindBlock;
    else
        return false;
    return true;
}

// The kind of an entry of the open directory Fd; false for the kinds the
// layer never returns.
bool EntryKind(int Fd, const struct dirent64 *De, Kind *K)
{
    switch (De->d_type) {
    case DT_REG:
        *K = KindFile;
        return true;
    case DT_DIR:
        *K = KindDir;
        return true;
    case DT_LNK:
        *K = KindLink;
        return true;
    case DT_BLK:
        *K = KindBlock;
        return true;
    case DT_UNKNOWN:
        break;
    default:
        return false;
    }
    struct stat St;
    if (fstatat(Fd, De->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return KindOfMode(St.st_mode, K);
}

// Open(2) retried on an interrupt, counted from just before the call.
int CountedOpen(int Dir, const char *Name, int Flags)
{
    for (;;) {
        // counted before the open, so that no thread that finds the
        // system out of descriptors misses the one taken here
        TookDescriptor();
        int Fd = openat(Dir, Name, Flags | O_CLOEXEC);
        if (Fd >= 0)
            return Fd;
        int Err = errno;
        UntookDescriptor();
        errno = Err;
        if (Err != EINTR)
            return -1;
    }
}

void CountedClose(int Fd)
{
    close(Fd);
    GaveDescriptor();
}

// Whether an open failed for want of a descriptor, not for what it named.
bool OutOfDescriptors(int Err)
{
    return Err == EMFILE || Err == ENFILE;
}

// Open a directory for reading: by the path the user typed (links
// followed), or, when the walk found it in Parent, in Parent itself.  A
// process out of descriptors is not a directory that cannot be read: wait
// for the run to give one back, and only when it holds none is the
// directory unreadable.
int OpenDirectory(const std::string &Path, const Listing *Parent)
{
    std::string Name = Path.empty() ? std::string(".") : Path;
    const int Flags = O_RDONLY | O_DIRECTORY;
    if (Parent != nullptr) {
        // the last component, without its trailing '/'
        Name.assign(Path, Parent->Path.size(), Path.size() - Parent->Path.size() - 1);
    }
    for (;;) {
        int Fd = Parent != nullptr ? Parent->OpenIn(Name.c_str(), Flags)
                                   : CountedOpen(AT_FDCWD, Name.c_str(), Flags);
        if (Fd >= 0 || !OutOfDescriptors(errno) || !AwaitDescriptor())
            return Fd;
    }
}

// Whether the directory Path lies right in Parent, as the walk spells
// both: Parent's path, one name and a '/'.
bool RightIn(const std::string &Path, const Listing *Parent)
{
    size_t Base = Parent->Path.size();
    return Path.size() > Base + 1 && Path.back() == '/' && Path.compare(0, Base, Parent->Path) == 0 &&
           Path.find('/', Base) == Path.size() - 1;
}

// Why a directory could not be opened or read, where that is worth a
// word: not one that vanished since its parent was listed, or that is
// no longer the directory listed there.
int Worth(int Err)
{
    return Err == ENOENT || Err == ENOTDIR || Err == ELOOP ? 0 : Err;
}

// "." and "..": the one entry for the directory itself and the one for its
// parent, never searched nor entered.  Other names that begin with '.' are
// kept: a pattern that begins with '.' matches them.
bool SelfOrParent(const char *Name)
{
    return Name[0] == '.' && (Name[1] == '\0' || (Name[1] == '.' && Name[2] == '\0'));
}

// What the names of the N bytes at Buf that a listing may keep take in
// its arena.
size_t NamesBytes(const char *Buf, ssize_t N)
{
    size_t Bytes = 0;
    for (ssize_t At = 0; At < N;) {
        const struct dirent64 *De = reinterpret_cast<const struct dirent64 *>(Buf + At);
        At += De->d_reclen;
        if (!SelfOrParent(De->d_name))
            Bytes += strlen(De->d_name) + 2;
    }
    return Bytes;
}

// The read buffer of the calling thread, made once it can be had.
char *ThreadBuffer()
{
    thread_local std::unique_ptr<char[]> Buffer;
    if (!Buffer)
        Buffer.reset(new (std::nothrow) char[hexpry::tune::ListingBuffer]);
    return Buffer.get();
}

}  // namespace

bool Listing::Expect(size_t Bytes)
{
    if (ChunkSize - ChunkUsed >= Bytes)
        return true;
    char *Chunk = new (std::nothrow) char[Bytes];
    if (Chunk == nullptr)
        return false;
    try {
        Chunks.emplace_back(Chunk);
    } catch (const std::bad_alloc &) {
        delete[] Chunk;
        return false;
    }
    ChunkSize = Bytes;
    ChunkUsed = 0;
    Held += Bytes;
    return true;
}

bool Listing::Add(const char *Name, size_t Length, Kind K)
{
    char *At = Chunks.back().get() + ChunkUsed;
    At[0] = char(K);
    memcpy(At + 1, Name, Length + 1);
    try {
        Names.push_back(At + 1);
    } catch (const std::bad_alloc &) {
        return false;
    }
    ChunkUsed += Length + 2;
    return true;
}

void Listing::Sort()
{
    std::sort(Names.begin(), Names.end(),
              [](const char *A, const char *B) { return strcmp(A, B) < 0; });
}

namespace {
std::atomic<unsigned long> Read{0};
std::atomic<unsigned long> Alive{0};
std::atomic<unsigned long> Peak{0};
}  // namespace

void SayUnreadable(const Listing &L)
{
    if (L.Error == 0)
        return;
    try {
        // the folder as typed or found, without the '/' the walk adds
        std::string Name = L.Path.empty() ? std::string(".") : L.Path;
        if (Name.size() > 1 && Name.back() == '/')
            Name.pop_back();
        msgPutReason(stderr, MSG_FOLDER_UNREADABLE, Name.c_str(), strerror(L.Error));
    } catch (const std::bad_alloc &) {
        msgPutReason(stderr, MSG_FOLDER_UNREADABLE, L.Path.c_str(), strerror(L.Error));
    }
}

unsigned long ListingsRead()
{
    return Read.load(std::memory_order_relaxed);
}

unsigned long ListingsPeak()
{
    return Peak.load(std::memory_order_relaxed);
}

void ResetListingsPeak()
{
    Peak.store(Alive.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

Listing::Listing()
{
    unsigned long Now = Alive.fetch_add(1, std::memory_order_relaxed) + 1;
    unsigned long Seen = Peak.load(std::memory_order_relaxed);
    while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now, std::memory_order_relaxed)) {
    }
}

Listing::~Listing()
{
    Alive.fetch_sub(1, std::memory_order_relaxed);
    int D = Fd.load(std::memory_order_relaxed);
    if (D >= 0) {
        // a scanner with a table of its own may hold the last reference
        CloseShared(D);
        GiveFolderPlace();
    }
}

namespace {

// Whether the kernel has openat2 (Linux 5.6): asked once, by opening the
// current folder through it.
bool KernelHasOpenat2()
{
#ifdef SYS_openat2
    static const bool Has = [] {
        struct open_how How;
        memset(&How, 0, sizeof How);
        How.flags = uint64_t(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        How.resolve = RESOLVE_NO_SYMLINKS;
        long F = syscall(SYS_openat2, AT_FDCWD, ".", &How, sizeof How);
        if (F >= 0) {
            close(int(F));
            return true;
        }
        return errno != ENOSYS && errno != EPERM;
    }();
    return Has;
#else
    return false;
#endif
}

#ifdef SYS_openat2
// Rel, a path of the walk's names below the folder whose descriptor is
// Dir, opened from there through no link, counted; -1 with errno (ENOSYS
// or EPERM where the kernel refuses openat2).  The walk's names are never
// "." or "..", so a path of them with no link followed stays beneath the
// folder; RESOLVE_BENEATH would add a check under a lock of the whole
// system per open (path_is_under), which made 15 CPUs twice as slow over
// /usr/share.
int OpenBelow(int Dir, const char *Rel, int Flags)
{
    struct open_how How;
    memset(&How, 0, sizeof How);
    How.flags = uint64_t(Flags | O_NOFOLLOW | O_CLOEXEC);
    How.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        TookDescriptor();
        long F = syscall(SYS_openat2, Dir, Rel, &How, sizeof How);
        if (F >= 0)
            return int(F);
        int Err = errno;
        UntookDescriptor();
        errno = Err;
        if (Err != EINTR && Err != EAGAIN)
            return -1;
    }
}
#endif

}  // namespace

// The path of Name of this directory below the typed folder R, in Rel;
// false when there was no memory for it.
bool Listing::BelowRoot(const Listing &R, const char *Name, std::string &Rel) const
{
    try {
        Rel.assign(Path, R.Path.size(), std::string::npos);
        Rel += Name;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// With openat2, the typed folder alone is held, and every open below it
// is made from there through no link: a folder found by the walk is then
// read and its descriptor closed at once by whoever lists it, as a
// folder typed by the user is, rather than held until its files are done
// and closed by the walker, which sets the pace.
void Listing::Hold(int D)
{
    if (Root != nullptr && KernelHasOpenat2()) {
        CountedClose(D);
        return;
    }
    if (TakeFolderPlace())
        Fd.store(D, std::memory_order_release);
    else
        CountedClose(D);
}

// This directory opened again by its path; -1 with errno, ELOOP when the
// path leads elsewhere now.  Held for later opens where the share allows.
int Listing::Reopen() const
{
    int D = CountedOpen(AT_FDCWD, Path.empty() ? "." : Path.c_str(), O_RDONLY | O_DIRECTORY);
    if (D < 0)
        return -1;
    struct stat St;
    if (!Known || fstat(D, &St) != 0 || St.st_dev != Dev || St.st_ino != Ino) {
        CountedClose(D);
        errno = ELOOP;
        return -1;
    }
    return D;
}

// With only the descriptor of this directory, Dir, to spare: what Name is
// in it now, then Name opened by its whole path once Dir is closed, kept
// only if it is that same entry.
int Listing::ByWholePath(int Dir, const char *Name, int Flags) const
{
    struct stat Here;
    int Got = fstatat(Dir, Name, &Here, AT_SYMLINK_NOFOLLOW);
    int Err = errno;
    CountedClose(Dir);
    if (Got != 0) {
        errno = Err;
        return -1;
    }
    if (S_ISLNK(Here.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    std::string Whole = Path + Name;
    int F = CountedOpen(AT_FDCWD, Whole.c_str(), Flags | O_NOFOLLOW);
    if (F < 0)
        return -1;
    struct stat St;
    if (fstat(F, &St) != 0 || St.st_dev != Here.st_dev || St.st_ino != Here.st_ino) {
        CountedClose(F);
        errno = ELOOP;
        return -1;
    }
    return F;
}

int Listing::OpenIn(const char *Name, int Flags) const
{
    int D = Fd.load(std::memory_order_acquire);
    if (D >= 0)
        return CountedOpen(D, Name, Flags | O_NOFOLLOW);
    if (Root != nullptr) {
        int R = Root->Fd.load(std::memory_order_acquire);
        if (R >= 0 && KernelHasOpenat2())
            return FromRoot(R, Name, Flags);
    }
    return InReopened(Name, Flags, true);
}

// Name of this directory opened from the typed folder's descriptor Dir,
// along the walk's path, through no link (see OpenInOwnTable).
int Listing::FromRoot(int Dir, const char *Name, int Flags) const
{
#ifdef SYS_openat2
    std::string Rel;
    if (!BelowRoot(*Root, Name, Rel))
        return InReopened(Name, Flags, true);
    return OpenBelow(Dir, Rel.c_str(), Flags);
#else
    (void)Dir;
    return InReopened(Name, Flags, true);
#endif
}

// Name opened in this directory opened again by its path; the directory
// is kept for the next opens here where MayHold and the share allow.
int Listing::InReopened(const char *Name, int Flags, bool MayHold) const
{
    int D = Reopen();
    if (D < 0)
        return -1;
    int None = -1;
    if (MayHold && TakeFolderPlace()) {
        if (Fd.compare_exchange_strong(None, D, std::memory_order_acq_rel))
            return CountedOpen(D, Name, Flags | O_NOFOLLOW);
        GiveFolderPlace();  // another open held it first
    }
    int F = CountedOpen(D, Name, Flags | O_NOFOLLOW);
    if (F < 0 && OutOfDescriptors(errno))
        return ByWholePath(D, Name, Flags);
    int Err = errno;
    CountedClose(D);
    errno = Err;
    return F;
}

namespace {

// Whether the kernel refused openat2 once: then it is not tried again.
std::atomic<bool> NoOpenat2{false};

// A thread's own table's descriptor of the typed folder it opens files
// from, kept from file to file while they lie under that folder.  Not
// counted: the run's count is of the table every other thread shares.
struct RootHeld {
    std::shared_ptr<const Listing> Root;
    int Fd = -1;
    ~RootHeld()
    {
        if (Fd >= 0)
            close(Fd);
    }
};

}  // namespace

int Listing::OpenInOwnTable(const char *Name, int Flags) const
{
#ifdef SYS_openat2
    thread_local RootHeld Held;
    thread_local std::string Rel;
    const Listing &R = Root ? *Root : *this;
    if (!NoOpenat2.load(std::memory_order_relaxed)) {
        if (Held.Root.get() != &R) {
            if (Held.Fd >= 0)
                close(Held.Fd);
            Held.Fd = -1;
            Held.Root = R.shared_from_this();
            int D = R.Reopen();
            if (D < 0) {
                if (OutOfDescriptors(errno))
                    Held.Root.reset();  // tried again after the wait
                return -1;
            }
            // kept out of the count: it is this thread's table's
            UntookDescriptor();
            Held.Fd = D;
        }
        if (Held.Fd < 0) {
            errno = ELOOP;  // the typed folder is not the one listed now
            return -1;
        }
        if (!BelowRoot(R, Name, Rel))
            return InReopened(Name, Flags, false);
        int F = OpenBelow(Held.Fd, Rel.c_str(), Flags);
        if (F >= 0 || (errno != ENOSYS && errno != EPERM))
            return F;
        NoOpenat2.store(true, std::memory_order_relaxed);
    }
#endif
    return InReopened(Name, Flags, false);
}

std::shared_ptr<Listing> ReadListing(const std::string &Path, bool Found, const Listing *Parent)
{
    Read.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<Listing> L = std::make_shared<Listing>();
    // without the large buffer, a small one on the stack reads the same
    // entries in more calls
    char Small[hexpry::tune::SmallListingBuffer];
    char *Buf = ThreadBuffer();
    size_t BufSize = hexpry::tune::ListingBuffer;
    if (Buf == nullptr) {
        Buf = Small;
        BufSize = sizeof Small;
    }
    L->Path = Path;
    if (Found && (Parent == nullptr || !RightIn(Path, Parent)))
        return L;  // not a folder the walk found in a listing: not entered
    if (Found)
        L->Root = Parent->Root ? Parent->Root : Parent->shared_from_this();
    int Fd = OpenDirectory(Path, Found ? Parent : nullptr);
    if (Fd < 0) {
        L->Error = Worth(errno);
        return L;
    }
    L->Opened = true;
    struct stat St;
    if (fstat(Fd, &St) == 0) {
        L->Known = true;
        L->Dev = St.st_dev;
        L->Ino = St.st_ino;
    }
    bool Room = true;
    while (Room) {
        ssize_t N = getdents64(Fd, Buf, BufSize);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            L->Error = errno;
        if (N <= 0)
            break;
        Room = L->Expect(NamesBytes(Buf, N));
        for (ssize_t At = 0; At < N && Room;) {
            const struct dirent64 *De = reinterpret_cast<const struct dirent64 *>(Buf + At);
            At += De->d_reclen;
            Kind K;
            if (!SelfOrParent(De->d_name) && EntryKind(Fd, De, &K))
                Room = L->Add(De->d_name, strlen(De->d_name), K);
        }
    }
    L->Hold(Fd);
    L->Short = !Room;
    L->Sort();
    return L;
}

}  // namespace posixdir
