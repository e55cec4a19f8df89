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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "descriptors.h"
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

// Open a directory for reading.  A process out of descriptors is not a
// directory that cannot be read: wait for the run to give one back, and
// only when it holds none is the directory unreadable.
int OpenDirectory(const std::string &Path, bool Found)
{
    std::string Name = Path.empty() ? std::string(".") : Path;
    int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (Found) {
        // without its trailing '/', so that O_NOFOLLOW applies to the
        // name the walk found
        while (Name.size() > 1 && Name.back() == '/')
            Name.pop_back();
        Flags |= O_NOFOLLOW;
    }
    for (;;) {
        // counted before the open, so that no thread that finds the
        // system out of descriptors misses the one taken here
        TookDescriptor();
        int Fd = open(Name.c_str(), Flags);
        if (Fd >= 0)
            return Fd;
        int Err = errno;
        UntookDescriptor();
        if (Err == EINTR)
            continue;
        if ((Err != EMFILE && Err != ENFILE) || !AwaitDescriptor())
            return -1;
    }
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
}  // namespace

unsigned long ListingsRead()
{
    return Read.load(std::memory_order_relaxed);
}

// Whether the directory open as Fd lies in the directory Parent: its ".."
// is Parent.  A mount point's ".." is the folder it is mounted in, so
// mounted and bind-mounted folders pass.
bool InParent(int Fd, const Listing *Parent)
{
    if (Parent == nullptr || !Parent->Known)
        return true;
    struct stat Up;
    return fstatat(Fd, "..", &Up, 0) == 0 && Up.st_dev == Parent->Dev &&
           Up.st_ino == Parent->Ino;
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
    int Fd = OpenDirectory(Path, Found);
    if (Fd < 0)
        return L;
    if (Found && !InParent(Fd, Parent)) {
        close(Fd);
        GaveDescriptor();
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
    close(Fd);
    GaveDescriptor();
    L->Short = !Room;
    L->Sort();
    return L;
}

}  // namespace posixdir
