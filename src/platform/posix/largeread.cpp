// largeread.cpp - the POSIX side of reading large inputs: whether a file's
// data is in memory, how much of the cache one input may keep, advice to
// the kernel for a file read in order, and mappings whose faults (a file
// cut short while it is scanned) end the scan instead of the process.
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "engine/system.h"
#include "tuning.h"

namespace hexpry {
namespace sys {

namespace {

using tune::ProbePages;

// A number from a line "Name: N kB" of /proc/meminfo, in bytes; 0 when
// missing.
uint64_t MeminfoBytes(const char *Name)
{
    FILE *F = fopen("/proc/meminfo", "re");
    if (F == nullptr)
        return 0;
    char Line[256];
    uint64_t Bytes = 0;
    size_t Len = strlen(Name);
    while (fgets(Line, sizeof Line, F) != nullptr)
        if (strncmp(Line, Name, Len) == 0 && Line[Len] == ':') {
            unsigned long long KiB = 0;
            if (sscanf(Line + Len + 1, "%llu", &KiB) == 1)
                Bytes = uint64_t(KiB) << 10;
            break;
        }
    fclose(F);
    return Bytes;
}

// The memory limit of the process's control group (version 2), less what
// it uses now; 0 when there is none or it cannot be read.
uint64_t CgroupRoom()
{
    FILE *F = fopen("/proc/self/cgroup", "re");
    if (F == nullptr)
        return 0;
    char Line[4096];
    char Group[4096] = "";
    while (fgets(Line, sizeof Line, F) != nullptr)
        if (strncmp(Line, "0::", 3) == 0) {
            snprintf(Group, sizeof Group, "%s", Line + 3);
            Group[strcspn(Group, "\n")] = 0;
            break;
        }
    fclose(F);
    if (Group[0] == 0)
        return 0;
    auto Read = [&Group](const char *Leaf) -> uint64_t {
        char Path[4200];
        snprintf(Path, sizeof Path, "/sys/fs/cgroup%s/%s", Group, Leaf);
        FILE *G = fopen(Path, "re");
        if (G == nullptr)
            return 0;
        unsigned long long V = 0;
        int Got = fscanf(G, "%llu", &V);  // "max" reads as nothing
        fclose(G);
        return Got == 1 ? uint64_t(V) : 0;
    };
    uint64_t Max = Read("memory.max");
    if (Max == 0)
        return 0;
    uint64_t Used = Read("memory.current");
    return Max > Used ? Max - Used : 1;
}

// Asking the kernel which pages of a range of the process's memory are
// mapped whole as large pages: an ioctl of /proc/self/pagemap since Linux
// 6.7, declared here as the kernel has it where the system's headers are
// older.
struct PageRegion {
    uint64_t Start, End, Categories;
};
struct PagemapScan {
    uint64_t Size, Flags, Start, End, WalkEnd, Vec, VecLen, MaxPages;
    uint64_t CategoryInverted, CategoryMask, CategoryAnyOfMask, ReturnMask;
};
const unsigned long PagemapScanIoctl = _IOWR('f', 16, PagemapScan);
const uint64_t PageIsHuge = 1 << 6;

// The size of a page that a mapping's page table holds whole (2 MiB with
// 4 KiB pages on x86-64): what the system says, else that.
uint64_t LargePage()
{
    static const uint64_t Size = [] {
        unsigned long long V = 0;
        FILE *F = fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re");
        if (F != nullptr) {
            if (fscanf(F, "%llu", &V) != 1)
                V = 0;
            fclose(F);
        }
        return V > 0 ? uint64_t(V) : uint64_t(2) << 20;
    }();
    return Size;
}

// The scan a fault in a mapping returns to, per thread; nullptr outside
// Guarded.
thread_local sigjmp_buf *Landing = nullptr;

void OnBusError(int Sig, siginfo_t *, void *)
{
    if (Landing != nullptr)
        siglongjmp(*Landing, 1);
    // not a scan of a mapping: the fault is what it would have been
    signal(Sig, SIG_DFL);
    raise(Sig);
}

void CatchBusErrors()
{
    struct sigaction Act;
    memset(&Act, 0, sizeof Act);
    Act.sa_sigaction = OnBusError;
    Act.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&Act.sa_mask);
    sigaction(SIGBUS, &Act, nullptr);
}

}  // namespace

bool MostlyCached(const File &F)
{
    if (!F.Sized)
        return true;
    long Page = sysconf(_SC_PAGESIZE);
    if (Page <= 0)
        return true;
    // mincore looks at a mapping of the file without reading anything: a
    // read that may not wait (RWF_NOWAIT) still starts the read-ahead of
    // the page it misses
    void *M = mmap(nullptr, size_t(F.Size), PROT_READ, MAP_SHARED, int(F.Handle), 0);
    if (M == MAP_FAILED)
        return true;
    int In = 0;
    for (int i = 0; i < ProbePages; i++) {
        uint64_t At = F.Size / ProbePages * uint64_t(i) / uint64_t(Page) * uint64_t(Page);
        unsigned char V = 1;
        if (mincore(static_cast<char *>(M) + At, 1, &V) != 0 || (V & 1))
            In++;
    }
    munmap(M, size_t(F.Size));
    return In * 2 > ProbePages;
}

uint64_t CacheRoom()
{
    static const uint64_t Room = [] {
        uint64_t Avail = MeminfoBytes("MemAvailable");
        uint64_t Group = CgroupRoom();
        if (Group > 0 && (Avail == 0 || Group < Avail))
            Avail = Group;
        return Avail == 0 ? UINT64_MAX : Avail / 2;
    }();
    return Room;
}

void WillReadInOrder(const File &F)
{
    posix_fadvise(int(F.Handle), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void DoneWith(const File &F, uint64_t Offset, uint64_t Len)
{
    posix_fadvise(int(F.Handle), off_t(Offset), off_t(Len), POSIX_FADV_DONTNEED);
}

bool MapWhole(const File &F, View *V)
{
    if (!F.Sized || F.Device || uint64_t(size_t(F.Size)) != F.Size)
        return false;
    void *M = mmap(nullptr, size_t(F.Size), PROT_READ, MAP_SHARED, int(F.Handle), 0);
    if (M == MAP_FAILED)
        return false;
    // measured over a 2 GiB cached file on one CPU: sequential advice
    // alone beats populating ahead of the scan and huge pages
    madvise(M, size_t(F.Size), MADV_SEQUENTIAL);
    V->Data = static_cast<const unsigned char *>(M);
    V->Len = F.Size;
    return true;
}

void Unmap(View &V)
{
    if (V.Data != nullptr)
        munmap(const_cast<unsigned char *>(V.Data), size_t(V.Len));
    V.Data = nullptr;
    V.Len = 0;
}

bool HeldLarge(const View &V)
{
    const uint64_t Large = LargePage();
    const uintptr_t At = uintptr_t(V.Data);
    const uint64_t Whole = V.Len / Large;  // large pages the file can fill
    if (V.Data == nullptr || At % Large != 0 || Whole == 0)
        return false;
    long Page = sysconf(_SC_PAGESIZE);
    if (Page <= 0)
        return false;
    int Fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    // one small page brought in at each sampled place maps the large page
    // that holds it, if the cache holds one there.  The places are the
    // middles of equal parts, an odd number of them: the start of a file
    // read from the disk is held in small pages (read-ahead begins small),
    // and so, here, were a few pages at every 512 MiB.  Each is let go of
    // before the next is brought in: the scan brings them in again, and
    // held together they counted up to 14 MiB in the process's memory
    enum { Samples = tune::LargePageSamples };
    int Held = 0;
    for (int i = 0; i < Samples; i++) {
        uintptr_t Off = uintptr_t(Whole * uint64_t(2 * i + 1) / (2 * Samples) * Large);
        void *Here = reinterpret_cast<void *>(At + Off);
#ifdef MADV_POPULATE_READ
        madvise(Here, size_t(Page), MADV_POPULATE_READ);
#else
        volatile unsigned char Touch = V.Data[Off];
        (void)Touch;
#endif
        PageRegion Found;
        PagemapScan Ask;
        memset(&Ask, 0, sizeof Ask);
        Ask.Size = sizeof Ask;
        Ask.Start = At + Off;
        Ask.End = At + Off + Large;
        Ask.Vec = uintptr_t(&Found);
        Ask.VecLen = 1;
        Ask.CategoryMask = PageIsHuge;
        Ask.ReturnMask = PageIsHuge;
        if (ioctl(Fd, PagemapScanIoctl, &Ask) == 1 && Found.End - Found.Start >= Large)
            Held++;
        madvise(Here, size_t(Large), MADV_DONTNEED);
    }
    close(Fd);
    return Held * 2 > Samples;
}

void Prefetch(const View &V, uint64_t Offset, size_t Len)
{
#ifdef MADV_POPULATE_READ
    // fails for pages past a cut (EFAULT); the scan then faults and the
    // guard takes over
    long Page = sysconf(_SC_PAGESIZE);
    uintptr_t From = uintptr_t(V.Data + Offset) & ~uintptr_t(Page - 1);
    madvise(reinterpret_cast<void *>(From), uintptr_t(V.Data + Offset + Len) - From,
            MADV_POPULATE_READ);
#else
    (void)V;
    (void)Offset;
    (void)Len;
#endif
}

void LetGo(const View &V, uint64_t Offset, size_t Len)
{
    // whole pages only: the first and last may hold bytes still to scan
    uintptr_t Page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t From = (uintptr_t(V.Data + Offset) + Page - 1) & ~(Page - 1);
    uintptr_t To = uintptr_t(V.Data + Offset + Len) & ~(Page - 1);
    if (To > From)
        madvise(reinterpret_cast<void *>(From), To - From, MADV_DONTNEED);
}

bool Guarded(void (*Fn)(void *), void *Ctx)
{
    static std::once_flag Once;
    std::call_once(Once, CatchBusErrors);
    sigjmp_buf Here;
    sigjmp_buf *const Outer = Landing;
    if (sigsetjmp(Here, 1) != 0) {
        Landing = Outer;
        return false;
    }
    Landing = &Here;
    Fn(Ctx);
    Landing = Outer;
    return true;
}

uint64_t SizeNow(const File &F)
{
    struct stat St;
    if (fstat(int(F.Handle), &St) != 0)
        return 0;
    return S_ISREG(St.st_mode) ? uint64_t(St.st_size) : F.Size;
}

}  // namespace sys
}  // namespace hexpry
