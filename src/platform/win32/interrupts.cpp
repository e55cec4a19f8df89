// interrupts.cpp - Ctrl-C, Ctrl-Break and the console's closing on
// Win32.  The first is caught, so that what the engine found and has not
// written yet can go out, whole lines only, before the process ends as
// an interrupted console program does (STATUS_CONTROL_C_EXIT); a second
// ends it there and then.  The system calls the handler on a thread of
// its own.
//
// Who ends the run is settled by one word: free (the handler ends it,
// after the owner's Final has written what was staged), held (the holder
// sees the interrupt and ends it), or ending.
#include <windows.h>

#include <atomic>

#include "engine/system.h"
#include "platform/platform.h"

namespace {

enum { Free, Held, Ending };

std::atomic<int> Signal{0};
std::atomic<int> State{Free};
std::atomic<void (*)(void *)> FinalFn{nullptr};
std::atomic<void *> FinalCtx{nullptr};

[[noreturn]] void Wait()
{
    for (;;)
        Sleep(INFINITE);
}

// How: whether what the C library's stdout holds may be flushed (not in
// the handler, which may have come while another thread held it).
[[noreturn]] void EndBy(int How)
{
    hexpry::sys::ShowStatus("");
    platEnd(-Signal.load(), NULL, How);
    Wait();  // not reached
}


BOOL WINAPI Handler(DWORD Type)
{
    if (Type != CTRL_C_EVENT && Type != CTRL_BREAK_EVENT && Type != CTRL_CLOSE_EVENT)
        return FALSE;
    int None = 0;
    if (!Signal.compare_exchange_strong(None, int(Type) + 1))
        platEnd(-Signal.load(), NULL, PLAT_END_NOFLUSH);  // the second: at once
    int Was = Free;
    if (State.compare_exchange_strong(Was, Ending)) {
        void (*Fn)(void *) = FinalFn.load();
        if (Fn != nullptr)
            Fn(FinalCtx.load());
        EndBy(PLAT_END_NOFLUSH);
    }
    // the holder ends the run; a closing console ends the process as soon
    // as the handler returns, so there the handler waits for the holder
    if (Type == CTRL_CLOSE_EVENT)
        Wait();
    return TRUE;
}

}  // namespace

namespace hexpry {
namespace sys {

int Interrupted()
{
    return Signal.load(std::memory_order_relaxed);
}

// Caught from the first engine on: before it nothing of the engine's is
// staged, and an interrupt ends the program as it ends any other.
void OnInterrupt(void (*Final)(void *), void *Ctx)
{
    static const bool Caught = SetConsoleCtrlHandler(Handler, TRUE) != 0;
    (void)Caught;
    FinalFn.store(nullptr);
    FinalCtx.store(Ctx);
    FinalFn.store(Final);
}

void HoldInterrupts()
{
    int Was = Free;
    if (!State.compare_exchange_strong(Was, Held))
        Wait();  // the handler is ending the process
}

void ReleaseInterrupts()
{
    State.store(Free);
    if (Signal.load() == 0)
        return;
    int Was = Free;
    if (!State.compare_exchange_strong(Was, Ending))
        Wait();
    void (*Fn)(void *) = FinalFn.load();
    if (Fn != nullptr)
        Fn(FinalCtx.load());
    EndBy(PLAT_END_NOFLUSH);
}

void EndByInterrupt()
{
    State.store(Ending);
    EndBy(0);
}

}  // namespace sys
}  // namespace hexpry
