// tuning.h - the sizes the engine works with.  Fixed for the program;
// tests shrink them to reach range, block and budget limits with small
// files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hexpry {

struct EngineTuning {
    int Threads = 0;                  // 0: one per CPU the process may use
    uint64_t SplitFrom = 512 << 10;   // files (or what is left of one)
                                      // this long are split into ranges
                                      // when workers are idle ...
    uint64_t SplitAlways = UINT64_MAX;  // ... and these always (tests)
    bool SplitLate = false;           // split only once a block is read,
                                      // idle workers or not (tests)
    uint64_t RangeSize = 0;           // 0: from the file's size and the
                                      // number of workers
    size_t ReadBlock = 128 << 10;     // bytes read at a time: most files
                                      // in one read, and the buffer
                                      // still well inside a core's cache
    size_t ReportBytes = 12 << 20;    // report blocks held ahead of their
                                      // turn, all parts together ...
    size_t WriterReserve = 4 << 20;   // ... and on top for the part the
                                      // writer is at
    size_t Slots = 16384;             // files in flight (a power of two)
    size_t PathArena = 2 << 20;       // bytes of their paths
    size_t OutputBytes = 1 << 20;     // staged output between writes
    int InlineMicros = 2000;          // how long the walker's thread
                                      // scans files itself before the
                                      // workers start (0: at once): a pool
                                      // costs more than a few small files,
                                      // far less than many (100 files:
                                      // 2 ms a little ahead of 1 and 3)
    int SharedOpens = 8;              // files a worker opens with the
                                      // process's descriptor table and
                                      // credentials before it copies them:
                                      // a copy costs about a few opens
                                      // (/usr/share, 10 CPUs: 8 ahead of
                                      // 0, 4 and 32; never: more CPU time)
    int Descriptors = 0;              // 0: from the process's limit
    int Openers = -1;                 // threads that may take new files
                                      // at once (0: all; -1: as the
                                      // platform finds best)
    bool OwnTables = true;            // workers open and close files in
                                      // descriptor tables of their own,
                                      // where the platform allows
    bool NoCopies = false;            // no helper can open a file that
                                      // another holds (tests: the opener
                                      // scans the ranges they leave)
    uint64_t ProbeFrom = 32 << 20;    // files this long are probed for
                                      // their data being in memory, and
                                      // read in order by one thread when
                                      // it is not; below, the probe costs
                                      // more than ranges lose
    bool StreamAll = false;           // every sized file read in order
                                      // as if uncached (tests)
    uint64_t CacheRoom = 0;           // 0: from the memory available; an
                                      // input read in order and longer
                                      // than this lets its pages go
    uint64_t DropEvery = 8 << 20;     // ... this many bytes at a time:
                                      // fewer calls, more pages held
    uint64_t MapFrom = 8 << 20;       // with one CPU, files this long are
                                      // scanned through a mapping (no copy;
                                      // for small files the mapping costs
                                      // more than the copy)
    size_t MapChunk = 4 << 20;        // bytes of a mapping scanned before
                                      // their offsets are checked against
                                      // the file's size
    int Buffers = -1;                 // read buffers the engines of the
                                      // run may still have, used up as
                                      // they come (-1: as memory allows)
};

// The tuning in force; change it only between runs.
EngineTuning &Tuning();

}  // namespace hexpry
