// fileaccess.cpp - the POSIX side of the engine's file access: opening
// found files without waiting, their size (a block device's from the
// device), reads, and the descriptor budget; also the stream open of the
// program's own scanner.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include "../platform.h"
#include "claims.h"
#include "descent.h"
#include "descriptors.h"
#include "listing.h"
#include "typed.h"
#include "engine/system.h"
#include "tuning.h"

namespace hexpry {
namespace sys {

namespace {

// The size of a block device, from the device; 0 when unknown.
uint64_t DeviceSize(int Fd)
{
#ifdef BLKGETSIZE64
    uint64_t Bytes = 0;
    if (ioctl(Fd, BLKGETSIZE64, &Bytes) == 0)
        return Bytes;
#else
    (void)Fd;
#endif
    return 0;
}

// Open Path for reading without waiting (see OpenForScan), with the Extra
// flags; -1 on failure, with errno.
int OpenNoWait(const char *Path, int Extra = 0)
{
    int Fd;
    // counted before the open, so that no thread that finds the system
    // out of descriptors misses the one taken here
    posixdir::TookDescriptor();
    do
        Fd = open(Path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | Extra);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
        int Err = errno;
        posixdir::UntookDescriptor();
        errno = Err;
    }
    return Fd;
}

// A file another thread holds, as the system shows it.
void HeldPath(char *Path, size_t Room, int Tag, int Fd)
{
    snprintf(Path, Room, "/proc/self/task/%d/fd/%d", Tag, Fd);
}

}  // namespace

namespace {

// What an open of a name the user typed (or of a path the walk did not
// hand over) found: a regular file, a block device, or a folder handed
// over by other means than the walk, which the scan then fails to read.
OpenResult Described(int Fd, const struct stat &St, File *F)
{
    F->Handle = Fd;
    F->Size = S_ISBLK(St.st_mode) ? DeviceSize(Fd)
              : S_ISREG(St.st_mode) ? uint64_t(St.st_size) : 0;
    F->Sized = F->Size > 0;
    F->Device = S_ISBLK(St.st_mode);
    return OpenResult::Ok;
}

OpenResult Failed(int Err)
{
    return Err == EMFILE || Err == ENFILE ? OpenResult::NoDescriptor
           : Err == ELOOP                 ? OpenResult::Skipped
                                          : OpenResult::Refused;
}

// A name the user typed that could not be opened.  Nothing there, or a
// dangling link, is passed over without a word, as is what is never
// searched; a file or a disk that is there and cannot be opened (no
// permission, no medium) is an error.  The open alone cannot tell which
// a refusal is (a folder on the way that may not be searched, or the
// file itself), so the name is looked up again: only on this path.
OpenResult TypedFailed(const char *Path, bool Follow, int Err)
{
    if (Err == EMFILE || Err == ENFILE)
        return OpenResult::NoDescriptor;
    if (Err == ENOENT || Err == ENOTDIR || Err == ELOOP || Err == ENAMETOOLONG)
        return OpenResult::Skipped;
    struct stat St;
    if ((Follow ? stat(Path, &St) : lstat(Path, &St)) != 0)
        return OpenResult::Skipped;
    return S_ISREG(St.st_mode) || S_ISBLK(St.st_mode) ? OpenResult::Refused
                                                      : OpenResult::Skipped;
}

// A name the user typed: by its path, a link followed where the user
// named one.  The walk has not looked the name up, so the open and the
// fstat after it decide: a regular file or a block device is searched,
// and anything else (a folder, a FIFO, a character device, a socket, or
// nothing) is passed over without a word.  O_NONBLOCK keeps the open of
// a FIFO from waiting for a writer.  A path not recorded as typed keeps
// the open's own verdict.
OpenResult OpenTyped(const char *Path, File *F)
{
    bool Follow = false;
    int Fd = OpenNoWait(Path, O_NOFOLLOW);
    if (Fd < 0 && errno == ELOOP && posixdir::IsTyped(Path)) {
        Follow = true;
        Fd = OpenNoWait(Path);
    }
    if (Fd < 0) {
        int Err = errno;
        return Follow || posixdir::IsTyped(Path) ? TypedFailed(Path, Follow, Err) : Failed(Err);
    }
    struct stat St;
    bool Known = fstat(Fd, &St) == 0;
    if (Known && (S_ISREG(St.st_mode) || S_ISBLK(St.st_mode)))
        return Described(Fd, St, F);
    bool Typed = posixdir::IsTyped(Path);
    if (Known && !Typed && S_ISDIR(St.st_mode))
        return Described(Fd, St, F);
    close(Fd);
    posixdir::GaveDescriptor();
    return Typed ? OpenResult::Skipped : OpenResult::Refused;
}

}  // namespace

// The name may stand by now for a FIFO (an open would wait for a writer)
// or a character device (a read might never end).  O_NONBLOCK stays on:
// it changes nothing for a regular file or a disk, an open of a FIFO does
// not wait for a writer, and a pseudo-file that would wait for data
// (/proc/kmsg) fails its read instead of hanging.
//
// A file the walk found is opened in the folder it was listed in, never
// through a link (Listing::OpenIn): a link swapped in for it or for any
// folder above it since leads nowhere, and is passed over in silence as
// the walk passes links over; so is whatever is no regular file by now.
// A name the user typed is opened by its path.
namespace {

// OpenForScan of Path, found by the walk in L (null: typed by the
// user), where Keep leaves the file's claim where it is (the open only
// warms the cache; the scan opens the file again).
OpenResult OpenFound(const char *Path, const posixdir::Listing *L, File *F, bool Keep)
{
    if (L == nullptr)
        return OpenTyped(Path, F);
    const char *Name = Path + L->Path.size();  // so TakeClaim saw it
    const int Flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    int Fd = posixdir::InOwnTable() ? L->OpenInOwnTable(Name, Flags) : L->OpenIn(Name, Flags);
    if (Fd < 0) {
        int Err = errno;
        if (posixdir::IsTyped(Path))  // holds no claim: opened by its path
            return OpenTyped(Path, F);
        OpenResult Res = Failed(Err);
        if (Res != OpenResult::NoDescriptor && !Keep)
            posixdir::Release(L);  // else tried again after the wait
        return Res;
    }
    struct stat St;
    if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        close(Fd);
        posixdir::GaveDescriptor();
        if (posixdir::IsTyped(Path))  // a disk the user named
            return OpenTyped(Path, F);
        if (!Keep)
            posixdir::Release(L);
        return OpenResult::Skipped;
    }
    if (!Keep)
        F->Note = L;  // the claim is let go as the file is closed
    return Described(Fd, St, F);
}

}  // namespace

OpenResult OpenForScan(const char *Path, File *F)
{
    return OpenFound(Path, static_cast<const posixdir::Listing *>(F->Found), F, false);
}

Where TakeFound(const char *Path)
{
    const char *Name;
    return posixdir::TakeClaim(Path, &Name);
}

Where HoldFound(Where Found)
{
    if (Found == nullptr)
        return nullptr;
    auto *L = static_cast<const posixdir::Listing *>(Found);
    return new (std::nothrow) std::shared_ptr<const posixdir::Listing>(L->shared_from_this());
}

void DropFound(Where Held)
{
    delete static_cast<const std::shared_ptr<const posixdir::Listing> *>(Held);
}

// Close F's descriptor; its claim on its folder stays or goes.
static void CloseOnly(File &F)
{
    if (F.Handle >= 0) {
        close(int(F.Handle));
        posixdir::GaveDescriptor();
    }
    F.Handle = -1;
    F.Note = nullptr;
}

namespace {

// The claim a scanned file holds on its folder's listing, let go.
void ReleaseNote(const void *Note)
{
    if (Note != nullptr)
        posixdir::Release(static_cast<const posixdir::Listing *>(Note));
}

}  // namespace

void Close(File &F)
{
    const void *Note = F.Note;
    CloseOnly(F);
    ReleaseNote(Note);
}

void PutBack(File &F)
{
    // the claim stays for the open to come
    CloseOnly(F);
}

bool AwaitDescriptor()
{
    return posixdir::AwaitDescriptor();
}

namespace {

// Whether the scanners' reads have had to wait for the device often
// enough (tune::ColdMisses) to take the tree for cold, or the system
// cannot say without a wait: until then each read first asks for what
// the page cache holds alone, which costs nothing more where it holds the
// bytes, as over a warm tree; from then on every read simply waits.
std::atomic<bool> Cold{false};
std::atomic<int> Misses{0};

// The read of Len bytes at Offset (-1: where the file stands) done at
// once from the page cache, as far as it holds them: the bytes read, 0
// at the end, or -1 where it would have to wait (counted in Misses).
ssize_t ReadCached(int Fd, void *Buf, size_t Len, off_t Offset)
{
    struct iovec V = {Buf, Len};
    ssize_t N;
    do
        N = preadv2(Fd, &V, 1, Offset, RWF_NOWAIT);
    while (N < 0 && errno == EINTR);
    if (N < 0 && (errno != EAGAIN ||
                  Misses.fetch_add(1, std::memory_order_relaxed) + 1 >= hexpry::tune::ColdMisses))
        Cold.store(true, std::memory_order_relaxed);  // or cannot tell
    return N;
}

}  // namespace

bool ReadsFoundCold()
{
    return Cold.load(std::memory_order_relaxed);
}

long ReadAt(const File &F, void *Buf, size_t Len, uint64_t Offset)
{
    ssize_t N;
    if (!Cold.load(std::memory_order_relaxed) &&
        (N = ReadCached(int(F.Handle), Buf, Len, off_t(Offset))) >= 0)
        return long(N);
    do
        N = pread(int(F.Handle), Buf, Len, off_t(Offset));
    while (N < 0 && errno == EINTR);
    return long(N);
}

long ReadNext(const File &F, void *Buf, size_t Len)
{
    ssize_t N;
    if (!Cold.load(std::memory_order_relaxed) &&
        (N = ReadCached(int(F.Handle), Buf, Len, -1)) >= 0)
        return long(N);
    do
        N = read(int(F.Handle), Buf, Len);
    while (N < 0 && errno == EINTR);
    return long(N);
}

int DescriptorBudget()
{
    struct rlimit Lim;
    long Soft = 1024;
    if (getrlimit(RLIMIT_NOFILE, &Lim) == 0 && Lim.rlim_cur != RLIM_INFINITY)
        Soft = long(Lim.rlim_cur);
    else if (getrlimit(RLIMIT_NOFILE, &Lim) == 0)
        Soft = 1L << 20;
    long Budget = Soft - tune::StandardStreams - posixdir::WalkDescriptors();
    return Budget < 1 ? 1 : Budget > tune::MaxDescriptors ? tune::MaxDescriptors : int(Budget);
}

#ifdef SYS_close_range
// close_range's flag to close in a copy of the table made of the
// descriptors below the range (Linux 5.9)
const unsigned CopyOnlyStreams = 1u << 1;
#endif

bool OwnDescriptorTable()
{
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
    // the copy reaches other threads' files through /proc: without it
    // (a container or chroot without /proc) the table stays shared
    char Path[64];
    HeldPath(Path, sizeof Path, ThreadTag(), STDOUT_FILENO);
    struct stat St;
    if (stat(Path, &St) != 0)
        return false;
    // the thread needs nothing the process has open but the standard
    // streams (other threads' files and the walk's folders, hundreds of
    // them while listings hold their folders): the copy is made of those
    // alone where the kernel can, rather than of every descriptor, each
    // counted once more and let go again
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, CopyOnlyStreams) == 0) {
        posixdir::MarkOwnTable();
        return true;
    }
#endif
    if (unshare(CLONE_FILES) != 0)
        return false;
    posixdir::MarkOwnTable();
#ifdef SYS_close_range
    syscall(SYS_close_range, 3u, ~0u, 0u);
#endif
    return true;
#else
    // other systems give a thread no table of its own; ThreadSanitizer
    // follows descriptors by number across the process and would take
    // descriptor 4 of two tables for one, so its builds share one too
    return false;
#endif
}

void OwnCredentials()
{
#ifdef __linux__
    // setting the thread's capabilities to what they are gives it a new
    // set of credentials, a copy of the old
    struct __user_cap_header_struct Head = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct Caps[_LINUX_CAPABILITY_U32S_3];
    if (syscall(SYS_capget, &Head, Caps) == 0)
        syscall(SYS_capset, &Head, Caps);
#endif
}

int ThreadTag()
{
#ifdef __linux__
    return int(gettid());
#else
    return 0;  // never asked for a copy: no table is a thread's own
#endif
}

bool ReopenFrom(int Tag, const File &F, File *Copy)
{
    char Path[64];
    HeldPath(Path, sizeof Path, Tag, int(F.Handle));
    // the link in /proc is what leads to the file: followed
    int Fd = OpenNoWait(Path);
    if (Fd < 0)
        return false;
    *Copy = F;
    Copy->Handle = Fd;
    Copy->Note = nullptr;  // the claim stays with F
    return true;
}

// The first byte is read without waiting: when it is in memory the file
// is warm, and the read ends at once.  Otherwise the system is asked to
// read the first Len bytes in and the thread goes on at once: it waits
// only for the open, and the reads stay in flight, as many as the stage's
// lead allows (over cold /usr/share on 4 CPUs 0.76-0.81 of the time taken
// when each thread waited for its read's last page).
FetchResult FetchFirst(const char *Path, Where Held, size_t Len)
{
    File F;
    auto *Kept = static_cast<const std::shared_ptr<const posixdir::Listing> *>(Held);
    if (OpenFound(Path, Kept != nullptr ? Kept->get() : nullptr, &F, true) != OpenResult::Ok)
        return FetchResult::Failed;
    FetchResult Res = FetchResult::Cached;
    if (F.Sized && !F.Device && F.Size == 0) {
        Res = FetchResult::Failed;  // nothing to bring in says nothing of the cache
    } else if (F.Sized && !F.Device && Len > 0) {
        const int Fd = int(F.Handle);
        const uint64_t Want = F.Size < Len ? F.Size : Len;
        char Byte;
        struct iovec One = {&Byte, 1};
        ssize_t N;
        do
            N = preadv2(Fd, &One, 1, 0, RWF_NOWAIT);
        while (N < 0 && errno == EINTR);
        if (N < 0 && errno == EAGAIN) {
            Res = FetchResult::Cold;
            posix_fadvise(Fd, 0, off_t(Want), POSIX_FADV_WILLNEED);
        }
    }
    Close(F);
    return Res;
}

// The queue of the whole disk says whether it turns: a partition's
// device has none of its own, and its disk is the folder above it.
bool Rotational(const char *Path)
{
    struct stat St;
    if (stat(Path, &St) != 0)
        return false;
    static const char *const Where[] = {"/sys/dev/block/%u:%u/queue/rotational",
                                        "/sys/dev/block/%u:%u/../queue/rotational"};
    for (const char *Form : Where) {
        char Name[96];
        snprintf(Name, sizeof Name, Form, major(St.st_dev), minor(St.st_dev));
        int Fd = open(Name, O_RDONLY | O_CLOEXEC);
        if (Fd < 0)
            continue;
        char Flag = '0';
        ssize_t N = read(Fd, &Flag, 1);
        close(Fd);
        return N == 1 && Flag == '1';
    }
    return false;
}

void ListWide(int Listers)
{
    posixdir::Widen(Listers);
}

void ScannerIdle(int Delta)
{
    posixdir::CountIdleScanners(Delta);
}

// Opens, reads and closes of different threads run side by side here.
int ConcurrentOpeners()
{
    return 0;
}

}  // namespace sys
}  // namespace hexpry

extern "C" FILE *platOpenRead(const char *Path)
{
    // the sequential scanner's open, in the walker's thread as the file
    // is handed over
    hexpry::sys::File F;
    F.Found = hexpry::sys::TakeFound(Path);
    if (hexpry::sys::OpenForScan(Path, &F) != hexpry::sys::OpenResult::Ok)
        return nullptr;
    FILE *S = fdopen(int(F.Handle), "rb");
    if (S == nullptr) {
        hexpry::sys::Close(F);
        return nullptr;
    }
    posixdir::GaveDescriptor();  // the stream's now, closed by fclose
    hexpry::sys::ReleaseNote(F.Note);
    return S;
}
