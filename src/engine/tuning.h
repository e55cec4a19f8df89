// tuning.h - every size, spin count and timeout of the engine, each with
// what it trades, so that whoever changes one knows what to measure.  The
// figures measured for them are in bench/RESULTS.md ("Knobs", under each
// knob's name).  The POSIX and Win32 layers keep theirs beside their own
// code (platform/posix/tuning.h, platform/win32/tuning.h); what only the
// tests change is in testhooks.h.
//
// The constants are fixed for the program.  EngineTuning holds the ones
// a run reads through Tuning(): the program leaves them as they are, and
// tests shrink them to reach range, block, budget and descriptor limits
// with small files.
//
// A backstop is a timed wait behind a wake-up: the wait ends on the wake,
// and the timer only covers a wake that was never sent (Backstop(), in
// testhooks.h, is how long one waits).  A wait whose timer is the
// mechanism (a poll nobody wakes, a retry after EMFILE) is no backstop
// and keeps its time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testhooks.h"

namespace hexpry {

namespace tune {

// ---------------------------------------------------------------- engine

// A worker's and the writer's stack: their buffers are on the heap, so
// little is needed; the checked builds need room for their bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t WorkerStack = 8 << 20;
#else
constexpr size_t WorkerStack = 256 << 10;
#endif

// Under an address-space limit: what a thread costs beside its stack and
// read buffer (guard page, thread-local data), and the shares (1/n) of
// the room left that the threads, and the reports waiting for their turn,
// may take: larger shares leave more room to the walk and the heap, and
// make fewer workers and a smaller budget.
constexpr size_t ThreadOverhead = 64 << 10;
constexpr size_t ThreadRoomShare = 3;
constexpr size_t ReportRoomShare = 8;

// An idle worker looks for work this many times before it sleeps: longer
// catches the next file of a walk in full flow without a wake-up, shorter
// leaves the CPU sooner to the walker and the writer.
constexpr int PoolSpinRounds = 300;
// At most this many idle workers spin at once, the rest sleep at once:
// every spinner reads the lines that the walker writes for each file, and
// too many stall the walker, which sets the pace over small files.
constexpr int PoolMaxSpinners = 4;
// A worker's first nap as it goes to sleep (ms): the walker mostly
// publishes a file without a fence (PublishFenced, ring.h), so a file
// that comes just then may miss the sleeper, and waits this long at most.  Short costs wake-ups of idle
// workers, long delays such a file.
constexpr int PoolFirstNapMs = 2;
// Backstop: a sleeping worker looks again after this long (ms) if no
// Nudge came.
constexpr int PoolNapMs = 500;

// The writer spins this many times on the part it waits for before it
// sleeps: a part that comes within the spin costs no wake-up.
constexpr int WriterSpins = 256;
// Waiting for a file to begin or end, the writer looks again every this
// many ms, woken by nobody (output to a file or pipe): longer writes in
// fewer, larger batches and holds slots longer; this is its mechanism,
// not a backstop.
constexpr int WriterLazyNapMs = 1;
// Inside a part, the writer looks again after this long (ms) even if the
// worker adding to it did not Poke: it tends the progress line, the flush
// by time, a reader gone and an interrupt this often (staged output waits
// at most this long), so this is its mechanism as much as Poke's
// backstop, and is not stretched.  Shorter notices all of them sooner,
// and wakes the writer more often.
constexpr int TendMs = 100;
// Offsets held in a report block that is not full are handed on once
// they have waited this long (ms), so that a long scan's offsets reach
// the output as they are found: shorter streams sooner, with more links.
constexpr int LineHoldMs = 100;
// The progress line shows once the run has lasted this long (ms), and is
// redrawn at most this often: sooner is noisier on short runs.
constexpr int ProgressQuietMs = 1000;
constexpr int ProgressRedrawMs = 250;
// The staged output is never made smaller than a page (bytes) when memory
// is short: smaller writes fill a pipe less.
constexpr size_t MinOutputBytes = 4096;
// Backstop: the walker, its window full, looks again after this long
// (ms) if the writer did not signal progress.
constexpr int WalkerProgressNapMs = 50;

// Backstop: a worker waiting for room in the report budget looks again
// after this long (ms) if nobody notified.
constexpr int BudgetNapMs = 100;
// The writer wakes the budget's waiters once this share (1/n) of the
// budget is free again, not for every block: fewer wakes, later ones.
constexpr int BudgetWakeShare = 8;
// A part's first report block, each next one four times larger up to the
// largest: small first blocks keep a file with a few matches cheap in the
// budget, large ones mean fewer links and writes, and small ones let more
// parts hold blocks within the budget.
constexpr size_t FirstReportBlock = 256;
constexpr size_t MaxReportBlock = 64 << 10;
// The writer's reserve is never smaller than this.
constexpr size_t MinWriterReserve = 256;
// Written blocks of the largest size kept for reuse: each saves a page
// fault for every page of a block under heavy output, and holds memory.
constexpr int SpareBlocks = 32;

// Backstop: a file waiting at the descriptor gate looks again after this
// long (ms) if neither a descriptor given back nor the writer's move to
// it woke it.
constexpr int GateNapMs = 100;

// Files scanned in ranges at once: more lets more large files be shared
// out side by side, each a slot searched for every range taken.
constexpr int MaxSplits = 32;
// A file split without a set range size gets about this many ranges per
// worker, each between the bounds below and a multiple of the step:
// many short ranges keep every worker busy to the end and let the writer
// find whole ranges within the budget; each range costs a hand-out and a
// read of the pattern's length again at its end.
constexpr uint64_t RangesPerWorker = 64;
constexpr uint64_t MinRangeSize = 64 << 10;
constexpr uint64_t MaxRangeSize = 1 << 20;
constexpr uint64_t RangeStep = 64 << 10;
// The ranges of a file scanned through a mapping lie at multiples of
// their size from the file's start, and are this long where others would
// be MaxRangeSize: a multiple of the cache's large pages (2 MiB here), so
// that each range lets go of them whole (a range cut through one splits
// it into small ones at a cost: a 2 GiB file in 1 MiB ranges, about twice
// the CPU time on 5 CPUs).  A range's pages are let go of at once when it
// is done, and each letting go stops every CPU running one of the
// process's threads to flush its TLB, as does each wake of the writer
// for the next range: on 5 CPUs over a 2 GiB cached file, 2 MiB ranges
// spent a fifth of the CPU time on these.  Longer costs memory (every
// scanner holds a range's pages until it is done with them) and lets
// scanners run further ahead of the writer.
constexpr uint64_t MapRangeSize = 8 << 20;
// Until one range of a split file has been mapped to its end, each range
// looks at how dense its offsets are over this many bytes first, and
// reads the rest where they are too dense to hold (MapSparse).
constexpr uint64_t MapDensityLook = 1 << 20;
// At most this many threads scan ranges of one file through its mapping
// at once (its opener and the helpers) where the workers are at most one
// more; with more workers, every one of them, as many as MapHeldRanges
// through the mapping and the rest by reads (a 1 GiB cached file on 13
// CPUs: half of them took 1.2-1.6 of 0bd43a5's wall time, all 0.89-0.99):
// where CPUs are few the CPU time the cap saves counts, where they are
// many the wall time does.  From memory, a few take all its bandwidth, and
// more make each one slower for little gain in time (2 GiB cached, 5 CPUs
// against one: 0.45-0.5 of its wall time and 1.2-1.4 of its CPU time
// with three; 0.37-0.45 and 1.3-1.6 with four or five; on 15 CPUs, under
// load, 0.44 and 1.21 with three, 0.30 and 1.27 with seven, 0.26 and 1.31
// with all).  More saves wall time where the memory is faster, fewer CPU
// time.
constexpr int MapScanners = 3;
// Of all the ranges being scanned, at most this many are scanned through
// a mapping at once; a worker that takes one more reads it by offset.  A
// mapped range keeps its pages (up to MapRangeSize) in the process's
// resident set until it is done, and the run's peak RSS counts them: a
// 1 GiB file in large pages on 15 CPUs held 114 MiB with every worker's
// range mapped.  More lets more scanners skip the copy of a read.
constexpr int MapHeldRanges = 3;
// The opener of a split file spins this many times for its helpers' last
// ranges before it sleeps on RangesDone: a range takes little time, and
// a spin that outlasts it saves a wake-up.
constexpr int OpenerSpins = 2000;

// A fetching thread's stack (fetch.h): it opens, asks for a read and
// closes, so little is needed beyond what the checked builds keep there
// (and a Win32 thread's piece of a read, tune::Win32FetchPiece).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t FetchStack = 8 << 20;
#else
constexpr size_t FetchStack = 64 << 10;
#endif
// Fetching threads started first, before any read has shown the tree
// cold: enough to learn that quickly, few enough to cost nothing warm.
constexpr int FetchFirstThreads = 4;
// Files the stage may be ahead of the scanners, per fetching thread: the
// reads of all of them may be in flight at once where the platform leaves
// them so (POSIX); more keeps the device busy while the scanners dwell on
// a large file, and holds more first blocks in the cache before their
// scan.
constexpr int FetchLeadPerThread = 4;
// Once the tree is found cold, the stage's queue holds this many leads of
// files published by the walker, so that the fetching threads go on while
// the walker's thread waits for a listing or scans a file itself: more
// rides out longer waits, each queued file a copy of its path.  Four (with
// a lead of 16 files a thread) took 0.87-0.93 of one's time over cold
// /usr/share on 4 CPUs, but on 15 idle CPUs about one run in three then
// took 1.2-1.6 times as long, the stage idle for much of it (RESULTS.md).
constexpr int FetchQueueLeads = 1;
// A fetching thread held back by the lead looks again at the scanners
// after this long (ms): nobody wakes it, as the scanners give the stage no
// word, so this is its mechanism and no backstop.  Longer lets the lead
// shrink by more files before they are fetched, shorter wakes it more.
constexpr int FetchPaceMs = 1;
// The stage takes the tree for cold, and so widens the walk's listing,
// takes every file published and may grow to its depth, once this many
// of its fetches since it last rested (a run of FetchWarmStreak files
// found in memory) have found a file cold, and at least one in
// FetchColdShare + 1 of them: a warm tree with a few files paged out
// (memory pressure, a pageout daemon) meets one now and then, and each
// widening starts threads on the walker's thread.  Over /usr/include
// with 132 of its 8,000 files paged out, the first cold one started 14
// more listers in 9 runs of 10, and the run took 1.8-1.9 of 0bd43a5's
// time (1.04-1.11 without); a cold tree finds the first few within its
// first few files.
constexpr int FetchColdToWiden = 4;
constexpr int FetchColdShare = 4;
// This many files in a row found in memory rest the stage for the next
// FetchFirstRest files, twice as many each time up to FetchLongestRest,
// back to the first after a file found cold: a warm tree costs a few
// opens every few thousand files, a tree that turns cold is noticed
// within that many.
constexpr int FetchWarmStreak = 32;
constexpr uint64_t FetchFirstRest = 512;
constexpr uint64_t FetchLongestRest = 8192;
// The stage grows to its depth once this many files have been found cold,
// each fetch timed (its open, the start of its read); where their median
// took this long (us), as a seek of a disk that turns does, and the device
// says it turns, it keeps only FetchSeekDepth threads (fetch.cpp says why).
constexpr int FetchLatencySamples = 16;
constexpr int FetchSeekMicros = 4000;
constexpr int FetchSeekDepth = 8;
// Under a limit on the descriptors, the share (1/n) of the engine's that
// the stage's reads may hold at once; under a limit on the address space,
// the share of what is left that its threads' stacks may take.
constexpr int FetchDescriptorShare = 4;
constexpr size_t FetchRoomShare = 8;

}  // namespace tune

struct EngineTuning {
    int Threads = 0;                  // 0: one per CPU the process may use
    uint64_t SplitFrom = 512 << 10;   // files (or what is left of one)
                                      // this long are split into ranges
                                      // when workers are idle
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
                                      // far less than many
    int SharedOpens = 8;              // files a worker opens with the
                                      // process's descriptor table and
                                      // credentials before it copies them:
                                      // a copy costs about a few opens,
                                      // never copying costs CPU time
    int Descriptors = 0;              // 0: from the process's limit
    int Openers = -1;                 // threads that may take new files
                                      // at once (0: all; -1: as the
                                      // platform finds best)
    bool OwnTables = true;            // workers open and close files in
                                      // descriptor tables of their own,
                                      // where the platform allows
    uint64_t ProbeFrom = 32 << 20;    // files this long are probed for
                                      // their data being in memory, and
                                      // read in order by one thread when
                                      // it is not: below it ranges cost
                                      // no more, above it they cost time
                                      // and CPU on a cold tree; the probe
                                      // is a mapping and a few page
                                      // lookups
    uint64_t CacheRoom = 0;           // 0: from the memory available; an
                                      // input read in order and longer
                                      // than this lets its pages go
    uint64_t DropEvery = 8 << 20;     // ... this many bytes at a time:
                                      // fewer calls, more pages held
    uint64_t MapFrom = 8 << 20;       // with one CPU, files this long are
                                      // scanned through a mapping, which
                                      // spares the copy of a read, where
                                      // the cache holds them in large
                                      // pages (in small ones the mapping
                                      // loses, and they are read)
    uint64_t MapRangesFrom = 1 << 30;  // files this long that are split
                                      // have their ranges scanned through
                                      // one mapping where the cache holds
                                      // them in large pages: on 5 CPUs
                                      // over a 2 GiB cached file, 0.7 of
                                      // the reads' CPU time; but in a walk
                                      // that keeps the other CPUs busy it
                                      // costs them (each letting go stops
                                      // them all) and shares a file among
                                      // fewer scanners: /usr on 15 CPUs,
                                      // 1.27 of the reads' wall time from
                                      // 64 MiB, 1.06 from 256 MiB
                                      // (RESULTS.md)
    size_t MapSparse = 1024;          // ... until a chunk holds more than
                                      // one offset per this many bytes:
                                      // then reads (offsets held to be
                                      // checked cost more than the copy)
    size_t MapChunk = 4 << 20;        // bytes of a mapping scanned before
                                      // their offsets are checked against
                                      // the file's size
    int FetchDepth = 64;              // reads in flight that the fetch
                                      // stage keeps ahead of the scanners
                                      // while the tree is cold (0: no
                                      // stage; cold /usr/share on 4 CPUs
                                      // in bench/RESULTS.md)
    size_t FetchBytes = 1 << 20;      // bytes of each file it brings in
    int ColdListers = 16;             // threads listing folders ahead of
                                      // the walker once the tree is found
                                      // cold
};

// The tuning in force; change it only between runs.
EngineTuning &Tuning();

}  // namespace hexpry
