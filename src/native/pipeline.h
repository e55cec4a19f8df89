// pipeline.h - the native scanning hooks: files are searched by a pool
// of threads, a large file in ranges side by side, and their reports are
// written in the order, and with the bytes, the program's own one-file-
// at-a-time scanner would write them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hexpry {

// The sizes the pipeline works with.  They are fixed for the program;
// tests shrink them to reach range and block boundaries with small files.
struct PipelineTuning {
    int Threads = 0;                   // 0: one per CPU the process may use
    uint64_t RangeSize = 2 << 20;      // a file is split into ranges this long
    uint64_t SplitAbove = 4 << 20;     // ... when it is longer than this;
                                       // such files are mapped
    uint64_t MappedBytes = 20 << 20;   // ranges of mapped files scanned at
                                       // once: at most this many bytes
    size_t ReadBlock = 64 << 10;      // block for reading regular files
    size_t StreamBlock = 32 << 10;     // block for pipes and the like
    size_t ReportBytes = 2 << 20;      // report lines held before their
                                       // turn to be written, all ranges
                                       // together
    size_t RangesAhead = 0;            // ranges handed out and not yet
                                       // written; 0: 2 per thread + 4
};

// The tuning in force; change it only between runs.
PipelineTuning &Tuning();

// The number of CPUs this process may run on.
int UsableCpus();

}  // namespace hexpry
