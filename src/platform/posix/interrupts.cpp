// interrupts.cpp - SIGINT, SIGTERM and SIGHUP on POSIX: how they are
// caught, how a thread waits for the end, and how the process ends by
// one.  Who ends the run is the shared part's (../interruptstate.cpp).
// The handler puts every one of the three back to its default at once,
// so that a second signal ends the process there and then.
#include "interrupts.h"

#include <signal.h>
#include <unistd.h>

#include "engine/system.h"
#include "platform/interruptstate.h"

namespace {

const int Caught[] = {SIGINT, SIGTERM, SIGHUP};

void Defaults()
{
    struct sigaction A = {};
    A.sa_handler = SIG_DFL;
    sigemptyset(&A.sa_mask);
    for (int S : Caught)
        sigaction(S, &A, nullptr);
}

void Handler(int Sig)
{
    Defaults();
    hexpry::intr::Record(Sig);
    hexpry::intr::EndUnlessHeld();
}

}  // namespace

namespace posixsig {

void Install()
{
    struct sigaction A = {};
    A.sa_handler = Handler;
    A.sa_flags = SA_RESTART;
    sigemptyset(&A.sa_mask);
    for (int S : Caught)
        sigaddset(&A.sa_mask, S);
    for (int S : Caught) {
        struct sigaction Old;
        if (sigaction(S, nullptr, &Old) == 0 && Old.sa_handler != SIG_IGN)
            sigaction(S, &A, nullptr);
    }
}

}  // namespace posixsig

namespace hexpry {
namespace intr {

// Caught from the start (Install, at the program's start-up).
void Arm()
{
}

[[noreturn]] void Park()
{
    for (;;)
        pause();
}

// The signal's own default action ends the process: its status is what
// it would have been had the signal not been caught.
[[noreturn]] void EndBy(int Sig, int How)
{
    Defaults();
    sys::End(-Sig, nullptr, How);
}

}  // namespace intr
}  // namespace hexpry
