// scan.cpp - block scans of files and ranges.
#include "scan.h"

#include <stdint.h>
#include <string.h>

namespace hexpry {

namespace {

// Reads blocks with Read(Buffer, Want, Offset) from Pos until it gives 0
// or Pos reaches Stop, carrying the last Length - 1 bytes of each block
// into the next so that a match across two blocks is found.
// A short read that reaches Known, the size the file had when opened, is
// taken as its end, which spares the read that would return nothing.
// After each block, Probe (when there is one and Known is a size) may
// take the rest: the matches not yet reported are those that start in the
// carried bytes or after them.
template <class ReadFn>
ScanEnd ScanBlocks(const Finder &F, uint64_t Pos, uint64_t Stop, uint64_t Known,
                   size_t BlockSize, unsigned char *Scratch, Reporter &R,
                   const std::atomic<bool> *Abandoned, const HandOffProbe *Probe,
                   uint64_t *Rest, ReadFn Read)
{
    const size_t Keep = size_t(F.Length()) - 1;
    size_t Carry = 0;
    // Every read lands at the same 64-byte aligned point, with the carried
    // bytes just before it: the kernel's copy from the page cache into a
    // destination a few bytes past a page boundary runs at a fifth of its
    // speed on some machines.
    unsigned char *Fresh = reinterpret_cast<unsigned char *>(
        (reinterpret_cast<uintptr_t>(Scratch) + MaxPatternLength + ReadAlign - 1) &
        ~uintptr_t(ReadAlign - 1));
    while (Pos < Stop) {
        if (Abandoned != nullptr && Abandoned->load(std::memory_order_relaxed))
            return ScanEnd::Stopped;
        size_t Want = Stop - Pos < BlockSize ? size_t(Stop - Pos) : BlockSize;
        long N = Read(Fresh, Want, Pos);
        if (N < 0)
            return ScanEnd::Error;
        if (N == 0)
            return Stop == UINT64_MAX ? ScanEnd::End : ScanEnd::Short;
        size_t Total = Carry + size_t(N);
        Pos += uint64_t(N);
        R.SetBase(Pos - Total);
        F.FindAll(Fresh - Carry, Total, R.Sink());
        bool Go = R.Tick(size_t(N));
        if (size_t(N) < Want && Pos >= Known)
            return ScanEnd::End;
        size_t Next = Total < Keep ? Total : Keep;
        memmove(Fresh - Next, Fresh - Carry + Total - Next, Next);
        Carry = Next;
        if (!Go)
            return ScanEnd::Stopped;
        if (Probe != nullptr && Known != UINT64_MAX && Pos < Known &&
            Probe->Want(Probe->Ctx, Known - Pos)) {
            *Rest = Pos - Carry;
            return ScanEnd::HandedOff;
        }
    }
    return ScanEnd::End;
}

}  // namespace

ScanEnd ScanWhole(const Finder &F, const sys::File &File, unsigned char *Scratch,
                  size_t BlockSize, Reporter &R, const HandOffProbe *Probe, uint64_t *Rest)
{
    uint64_t Known = File.Sized ? File.Size : UINT64_MAX;
    return ScanBlocks(F, 0, UINT64_MAX, Known, BlockSize, Scratch, R, nullptr, Probe, Rest,
                      [&File](unsigned char *Buf, size_t Want, uint64_t) {
                          return sys::ReadNext(File, Buf, Want);
                      });
}

ScanEnd ScanRange(const Finder &F, const sys::File &File, uint64_t Start,
                  uint64_t Stop, unsigned char *Scratch, size_t BlockSize,
                  Reporter &R, const std::atomic<bool> *Abandoned)
{
    uint64_t Known = Stop == UINT64_MAX ? File.Size : UINT64_MAX;
    return ScanBlocks(F, Start, Stop, Known, BlockSize, Scratch, R, Abandoned, nullptr,
                      nullptr, [&File](unsigned char *Buf, size_t Want, uint64_t Pos) {
                          return sys::ReadAt(File, Buf, Want, Pos);
                      });
}

ScanEnd ScanStream(const Finder &F, const sys::File &File, unsigned char *Scratch,
                   size_t BlockSize, Reporter &R, uint64_t DropEvery)
{
    sys::WillReadInOrder(File);
    uint64_t Dropped = 0;
    ScanEnd E = ScanBlocks(F, 0, UINT64_MAX, File.Size, BlockSize, Scratch, R, nullptr, nullptr,
                           nullptr, [&](unsigned char *Buf, size_t Want, uint64_t Pos) {
                               // a step behind the reader: pages just read
                               // may still be on their way to the lists
                               // the kernel lets them go from
                               if (DropEvery > 0 && Pos - Dropped >= 2 * DropEvery) {
                                   sys::DoneWith(File, Dropped, DropEvery);
                                   Dropped += DropEvery;
                               }
                               return sys::ReadNext(File, Buf, Want);
                           });
    if (DropEvery > 0 && File.Size > Dropped)
        sys::DoneWith(File, Dropped, File.Size - Dropped);
    return E;
}

}  // namespace hexpry
