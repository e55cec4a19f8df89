// entry - the POSIX program's entry point.
//
// The walker descends one call per directory level, so the deepest tree
// that PATH_MAX allows (one-letter directories, about two thousand
// levels) needs more stack than a small `ulimit -s` gives the main
// thread.  The program (hexpryRun) therefore runs on a thread whose stack
// is sized for that tree, and this entry waits for it.  Where no thread
// can be made (a strict `ulimit -u`, a policy that refuses them), it runs
// on a stack of that size mapped here, switched to on the main thread;
// only where not even that can be mapped does it run on the main stack
// as it is.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "../../engine/system.h"
#include "../../testhooks.h"
#include "descriptors.h"
#include "tuning.h"
#include "../../hexpry.h"
#include "../platform.h"

namespace {

// Every level of the walker with room to spare, plus what runs at the
// bottom of the deepest level.
const size_t DeepestLevels = HP_MAXDIR / 2;
const size_t WalkStack =
    DeepestLevels * hexpry::tune::WalkLevelBytes + hexpry::tune::WalkStackSlack;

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

using hexpry::tune::LeastWalkStack;
using hexpry::tune::StackRoomShare;

// The walk's stack under the limits in force; 0: none worth making.
size_t WalkStackBytes()
{
    size_t Room = hexpry::sys::AddressSpaceLeft() / StackRoomShare;
    for (size_t Bytes = WalkStack; Bytes >= LeastWalkStack; Bytes /= 2)
        if (Bytes <= Room)
            return Bytes;
    return 0;
}

Run *OnMapped = nullptr;  // what RunMapped is to run: makecontext passes
                          // only ints
ucontext_t Caller;

void RunMapped()
{
    RunProgram(OnMapped);
}

// Run the program on a stack of at most Most bytes mapped here, on the
// calling thread; false, with nothing run, when no stack of a useful size
// can be mapped.
bool RunOnMappedStack(Run *R, size_t Most)
{
    size_t Page = size_t(sysconf(_SC_PAGESIZE));
    for (size_t Bytes = Most; Bytes >= LeastWalkStack; Bytes /= 2) {
        size_t Len = (Bytes + Page - 1) / Page * Page + Page;
        void *Stack = mmap(nullptr, Len, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (Stack == MAP_FAILED)
            continue;
        ucontext_t Walk;
        // a guard page below it, so that an overrun faults
        if (mprotect(Stack, Page, PROT_NONE) != 0 || getcontext(&Walk) != 0) {
            munmap(Stack, Len);
            return false;
        }
        Walk.uc_stack.ss_sp = static_cast<char *>(Stack) + Page;
        Walk.uc_stack.ss_size = Len - Page;
        Walk.uc_link = &Caller;
        OnMapped = R;
        makecontext(&Walk, RunMapped, 0);
        bool Ran = swapcontext(&Caller, &Walk) == 0;
        munmap(Stack, Len);
        return Ran;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef HEXPRY_TEST_BACKSTOP_MS
    // the tests' build (hexpry32_backstops): a wake-up that is never sent
    // makes a case hang for seconds instead of costing milliseconds
    hexpry::Testing().BackstopMs = HEXPRY_TEST_BACKSTOP_MS;
#endif
#ifdef HEXPRY_TEST_FETCH_ALWAYS
    // the tests' build hexpry32_fetching: every tree is taken for cold, so
    // that the fetch stage runs at full depth under the faults' limits
    hexpry::Testing().FetchAlways = true;
#endif
    posixdir::ReserveTable();  // while this is the only thread
    platStartup(&argc, &argv);
    Run R = {argc, argv, 1};
    size_t Stack = WalkStackBytes();
    hexpry::sys::Thread *T = Stack > 0 ? hexpry::sys::StartThread(RunProgram, &R, Stack) : nullptr;
    if (T != nullptr)
        hexpry::sys::JoinThread(T);
    else if (Stack == 0 || !RunOnMappedStack(&R, Stack))
        RunProgram(&R);
    return R.Status;
}
