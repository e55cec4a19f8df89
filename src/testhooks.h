// testhooks.h - what only the tests change: ways to force a path that the
// program takes only on large inputs, on a shortage or on a lost wake-up,
// so that small fixtures reach it.  The program never sets them; the unit
// tests do, and so does the hexpry32_backstops build (BackstopMs).  Read
// by the engine and by the POSIX walk; the knobs that a user of the
// program might change are in each layer's tuning.h.
#pragma once

#include <cstdint>

namespace hexpry {

struct TestHooks {
    uint64_t SplitAlways = UINT64_MAX;  // files this long are always split
                                        // into ranges, idle workers or not
    bool SplitLate = false;             // split only once a block is read,
                                        // idle workers or not
    bool NoCopies = false;              // no helper can open a file that
                                        // another holds (the opener scans
                                        // the ranges they leave)
    bool StreamAll = false;             // every sized file read in order
                                        // as if uncached
    bool MapAnyPages = false;           // a file to be mapped is, whatever
                                        // pages the cache holds it in
    int Buffers = -1;                   // read buffers the engines of the
                                        // run may still have, used up as
                                        // they come (-1: as memory allows)
    bool FetchAlways = false;           // every tree taken for cold: the
                                        // fetch stage at full depth from
                                        // the first file, never resting
    int BackstopMs = 0;                 // every backstop waits this long
                                        // (0: each its own time), so that
                                        // a wake-up never sent shows as a
                                        // hang
};

// The hooks in force; change them only between runs.
TestHooks &Testing();

// How long a backstop of Usual ms waits under the hooks in force.
int Backstop(int UsualMs);

}  // namespace hexpry
