// filescan.h - searching an open file, or a range of it, by reading
// blocks or by mapping it into memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "report.h"

namespace hexpry {

// Bytes of scratch a block scan needs beside the block itself: room for
// the carried tail of the previous block.
enum { CarryRoom = MaxPatternLength };

// Search a stream (a pipe, a /proc file, any file) from where it stands
// to its end, reading BlockSize bytes at a time into Scratch (BlockSize +
// CarryRoom bytes); the last Length - 1 bytes of each block go in front
// of the next, so matches across block boundaries are found.  Offsets
// are counted from the stream's start.  Returns false on a read error.
bool ScanStream(const Finder &F, int Fd, size_t BlockSize,
                unsigned char *Scratch, ReportSink &R);

// Search the range of a file whose match starts lie in [Start, End): its
// bytes from Start up to End + Length - 1, but not past Limit, read with
// pread in blocks.  A file that ends early just ends the range.  Returns
// false on a read error.
bool ScanRangeRead(const Finder &F, int Fd, uint64_t Start, uint64_t End,
                   uint64_t Limit, size_t BlockSize, unsigned char *Scratch,
                   ReportSink &R);

// Map a whole file of Size bytes for reading; nullptr when it cannot be
// mapped (the caller then reads it).  Released by UnmapFile.
const unsigned char *MapFile(int Fd, uint64_t Size);
void UnmapFile(const unsigned char *Map, uint64_t Size);

// The same as ScanRangeRead over a mapping of the whole file (Limit
// bytes long).  Returns false when the bytes were not there when touched:
// the file was cut short meanwhile.  Afterwards the range's pages are
// let go, so a large file does not stay resident in the process.
bool ScanRangeMapped(const Finder &F, int Fd, const unsigned char *Map,
                     uint64_t Start, uint64_t End, uint64_t Limit,
                     ReportSink &R);

// Install the handler that turns a fault on a mapping being scanned into
// MapResult::Fault.  Idempotent.
void InstallFaultHandler();

}  // namespace hexpry
