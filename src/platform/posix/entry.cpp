// entry - the POSIX program's entry point.
//
// The walker descends one call per directory level, so the deepest tree
// that PATH_MAX allows (one-letter directories, about two thousand
// levels) needs more stack than a small `ulimit -s` gives the main
// thread.  The program (hexpryRun) therefore runs on a thread whose stack
// is sized for that tree, and this entry waits for it; where no such
// thread can be made, the program runs on the main thread as it is.  The
// entry also owns the walk's read-ahead threads: it allows them before
// the run and joins them after it.
#include "../../engine/system.h"
#include "../../hexpry.h"
#include "../platform.h"
#include "descent.h"

namespace {

// Every level of the walker (its frame is a few hundred bytes, twice that
// in a sanitizer build) with room to spare, plus what runs at the bottom
// of the deepest level: the scanner, the engine's hand-off, stdio.
const size_t DeepestLevels = HP_MAXDIR / 2;
const size_t WalkStack = DeepestLevels * 2048 + (4 << 20);

struct Run {
    int Argc;
    char **Argv;
    int Status;
};

void RunProgram(void *P)
{
    Run *R = static_cast<Run *>(P);
    R->Status = hexpryRun(R->Argc, R->Argv);
}

// Threads that read directories ahead of the walker: none on one CPU,
// where the walker would only wait for them; a few on more, since one
// listing is quick and the scan needs the CPUs ...
int ReadAheadThreads(int Cpus)
{
    if (Cpus <= 1)
        return 0;
    if (Cpus < 8)
        return 1;
    return Cpus < 16 ? 2 : 3;
}

// ... and, from 8 CPUs, up to half the CPUs in all that read only while
// scanners are idle, as they are over trees of small files (measured:
// 0.92 of the time over /usr/include with 15 CPUs, the same with 8, and
// 1.03 with 4, where they are left out).
int ExtraReadAheadThreads(int Cpus)
{
    if (Cpus < 8)
        return 0;
    int Extra = Cpus / 2 - ReadAheadThreads(Cpus);
    return Extra > 0 ? Extra : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    platStartup(&argc, &argv);
    Run R = {argc, argv, 1};
    int Cpus = hexpry::sys::UsableCpus();
    posixdir::StartReadAhead(ReadAheadThreads(Cpus), ExtraReadAheadThreads(Cpus));
    hexpry::sys::Thread *T = hexpry::sys::StartThread(RunProgram, &R, WalkStack);
    if (T != nullptr)
        hexpry::sys::JoinThread(T);
    else
        RunProgram(&R);
    posixdir::StopReadAhead();
    return R.Status;
}
