// filescan.cpp - block and mapped scanning of files and file ranges.
#include "filescan.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace hexpry {

namespace {

// The scan of a mapping in this thread, if one is running: where a bus
// error (the file shrank under the mapping) returns to.
thread_local sigjmp_buf *FaultReturn = nullptr;

void OnBusError(int Sig, siginfo_t *Info, void *Context)
{
    (void)Info;
    (void)Context;
    if (FaultReturn != nullptr)
        siglongjmp(*FaultReturn, 1);
    // not ours: die of it as the process would have without the handler
    signal(Sig, SIG_DFL);
    raise(Sig);
}

// Hand the matches of Hay[0, Len) to R, with Hay[0] at file offset Base.
void ScanBytes(const Finder &F, const unsigned char *Hay, size_t Len,
               uint64_t Base, ReportSink &R)
{
    R.SetBase(Base);
    F.FindAll(Hay, Len, R.Sink());
}

// Run F over a mapping, catching the fault of a page that is gone; the
// caller's state is not touched between the jump and its return.
bool GuardedScan(const Finder &F, const unsigned char *Hay, size_t Len,
                 uint64_t Base, ReportSink &R)
{
    sigjmp_buf Jump;
    if (sigsetjmp(Jump, 1) != 0) {
        FaultReturn = nullptr;
        return false;
    }
    FaultReturn = &Jump;
    ScanBytes(F, Hay, Len, Base, R);
    FaultReturn = nullptr;
    return true;
}

// Copy Len bytes of a mapping; false when they were not there.
bool GuardedCopy(unsigned char *To, const unsigned char *From, size_t Len)
{
    sigjmp_buf Jump;
    if (sigsetjmp(Jump, 1) != 0) {
        FaultReturn = nullptr;
        return false;
    }
    FaultReturn = &Jump;
    memcpy(To, From, Len);
    FaultReturn = nullptr;
    return true;
}

}  // namespace

void InstallFaultHandler()
{
    static std::once_flag Once;
    std::call_once(Once, [] {
        struct sigaction Sa;
        memset(&Sa, 0, sizeof Sa);
        Sa.sa_sigaction = OnBusError;
        Sa.sa_flags = SA_SIGINFO;
        sigemptyset(&Sa.sa_mask);
        sigaction(SIGBUS, &Sa, nullptr);
    });
}

namespace {

// Reads blocks with Read(Buffer, Want, Offset) from Pos until Read gives 0
// or Pos reaches Stop, carrying the last Length - 1 bytes of each block
// into the next so that a match across two blocks is found.  False on a
// read error.
template <class ReadFn>
bool ScanBlocks(const Finder &F, uint64_t Pos, uint64_t Stop, size_t BlockSize,
                unsigned char *Scratch, ReportSink &R, ReadFn Read)
{
    const size_t Keep = size_t(F.Length()) - 1;
    size_t Carry = 0;
    while (Pos < Stop) {
        size_t Want = Stop - Pos < BlockSize ? size_t(Stop - Pos) : BlockSize;
        ssize_t N = Read(Scratch + Carry, Want, Pos);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (N == 0)
            return true;
        size_t Total = Carry + size_t(N);
        Pos += uint64_t(N);
        ScanBytes(F, Scratch, Total, Pos - Total, R);
        Carry = Total < Keep ? Total : Keep;
        memmove(Scratch, Scratch + Total - Carry, Carry);
    }
    return true;
}

}  // namespace

bool ScanStream(const Finder &F, int Fd, size_t BlockSize,
                unsigned char *Scratch, ReportSink &R)
{
    return ScanBlocks(F, 0, UINT64_MAX, BlockSize, Scratch, R,
                      [Fd](unsigned char *Buf, size_t Want, uint64_t) {
                          return read(Fd, Buf, Want);
                      });
}

bool ScanRangeRead(const Finder &F, int Fd, uint64_t Start, uint64_t End,
                   uint64_t Limit, size_t BlockSize, unsigned char *Scratch,
                   ReportSink &R)
{
    const uint64_t Keep = uint64_t(F.Length()) - 1;
    uint64_t Stop = End + Keep < Limit ? End + Keep : Limit;
    return ScanBlocks(F, Start, Stop, BlockSize, Scratch, R,
                      [Fd](unsigned char *Buf, size_t Want, uint64_t Pos) {
                          return pread(Fd, Buf, Want, off_t(Pos));
                      });
}

const unsigned char *MapFile(int Fd, uint64_t Size)
{
    if (Size == 0 || Size > uint64_t(SIZE_MAX))
        return nullptr;
    void *Map = mmap(nullptr, size_t(Size), PROT_READ, MAP_PRIVATE, Fd, 0);
    return Map == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(Map);
}

void UnmapFile(const unsigned char *Map, uint64_t Size)
{
    if (Map != nullptr)
        munmap(const_cast<unsigned char *>(Map), size_t(Size));
}

bool ScanRangeMapped(const Finder &F, int Fd, const unsigned char *Map,
                     uint64_t Start, uint64_t End, uint64_t Limit,
                     ReportSink &R)
{
    static const uint64_t Page = uint64_t(sysconf(_SC_PAGESIZE));
    const size_t Keep = size_t(F.Length()) - 1;
    if (End > Limit)
        End = Limit;
    if (End <= Start)
        return true;
    // The matches wholly inside the range come from the mapping; those
    // that run past its end from a copy of the bytes around it, read
    // rather than touched, since touching the mapping past the range
    // would bring in the pages of the next one after it has let them go.
    bool Whole = GuardedScan(F, Map + Start, size_t(End - Start), Start, R);
    if (Whole && Keep > 0 && End < Limit) {
        unsigned char Edge[2 * MaxPatternLength];
        size_t Before = End - Start < Keep ? size_t(End - Start) : Keep;
        if (GuardedCopy(Edge, Map + End - Before, Before)) {
            size_t After = 0;
            while (After < Keep) {
                ssize_t N = pread(Fd, Edge + Before + After, Keep - After,
                                  off_t(End + After));
                if (N < 0 && errno == EINTR)
                    continue;
                if (N < 0)
                    Whole = false;
                if (N <= 0)
                    break;
                After += size_t(N);
            }
            ScanBytes(F, Edge, Before + After, End - Before, R);
        } else {
            Whole = false;
        }
    }
    // let go of the pages wholly inside the range
    uint64_t From = (Start + Page - 1) / Page * Page;
    uint64_t To = End == Limit ? (End + Page - 1) / Page * Page : End / Page * Page;
    if (To > From)
        madvise(const_cast<unsigned char *>(Map) + From, size_t(To - From),
                MADV_DONTNEED);
    return Whole;
}

}  // namespace hexpry
