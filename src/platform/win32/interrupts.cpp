// interrupts.cpp - Ctrl-C, Ctrl-Break and the console's closing on Win32:
// how they are caught, how a thread waits for the end, and how the
// process ends by one (as an interrupted console program does,
// STATUS_CONTROL_C_EXIT).  Who ends the run is the shared part's
// (../interruptstate.cpp).  The system calls the handler on a thread of
// its own; a second interrupt ends the process there and then.
#include <windows.h>

#include "engine/system.h"
#include "platform/interruptstate.h"

namespace {

BOOL WINAPI Handler(DWORD Type)
{
    if (Type != CTRL_C_EVENT && Type != CTRL_BREAK_EVENT && Type != CTRL_CLOSE_EVENT)
        return FALSE;
    if (!hexpry::intr::Record(int(Type) + 1))
        hexpry::sys::End(-hexpry::sys::Interrupted(), NULL, hexpry::sys::EndNoFlush);
    hexpry::intr::EndUnlessHeld();
    // the holder ends the run; a closing console ends the process as soon
    // as the handler returns, so there the handler waits for the holder
    if (Type == CTRL_CLOSE_EVENT)
        hexpry::intr::Park();
    return TRUE;
}

}  // namespace

namespace hexpry {
namespace intr {

// Caught from the first engine on: before it nothing of the engine's is
// staged, and an interrupt ends the program as it ends any other.
void Arm()
{
    static const bool Caught = SetConsoleCtrlHandler(Handler, TRUE) != 0;
    (void)Caught;
}

[[noreturn]] void Park()
{
    for (;;)
        Sleep(INFINITE);
}

[[noreturn]] void EndBy(int Sig, int How)
{
    sys::End(-Sig, NULL, How);
}

}  // namespace intr
}  // namespace hexpry
