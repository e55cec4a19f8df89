// tuning.h - the sizes and timeouts of the Win32 layer, each with what it
// trades.  The figures measured for them are in bench/RESULTS.md
// ("Knobs", under each knob's name).
#pragma once

#include <cstddef>

namespace hexpry {

namespace tune {

// The standard output writer's block: larger means fewer writes and
// conversions, and a console that shows reports later.
constexpr size_t Win32OutputBlock = 128 * 1024;
// Units per WriteConsoleW: older consoles refuse writes much over 26,000
// units (their buffer is a 64 KiB heap).
constexpr size_t Win32ConsoleChunk = 16 * 1024;
// Reads of one call are kept below 2 GiB so that their count fits.
constexpr size_t Win32MaxRead = size_t(1) << 30;
// The longest the end of a run waits for threads still starting up (ms):
// they take well under a millisecond each; the bound only keeps the end
// from hanging on one that never starts.
constexpr int Win32StartWaitMs = 2000;
// The fetch stage reads a file's first block in pieces this long on its
// thread's stack (FetchStack holds it) ...
constexpr size_t Win32FetchPiece = 16 << 10;
// ... and takes a first piece read within this many microseconds for one
// found in memory: a read from a disk takes longer, one from memory less.
constexpr int Win32CachedReadMicros = 40;
// sys::Nap's length (ms): the pause between retries that wait for a
// descriptor.
constexpr int NapMs = 1;

}  // namespace tune

}  // namespace hexpry
