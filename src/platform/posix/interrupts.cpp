// interrupts.cpp - SIGINT, SIGTERM and SIGHUP on POSIX.  The first one is
// caught, so that what the engine found and has not written yet can go
// out, whole lines only, before the process ends by that signal; the
// handler puts every one of them back to its default at once, so that a
// second signal ends the process there and then.
//
// Who ends the run is settled by one word: free (the handler ends it,
// after the owner's Final has written what was staged), held (the holder
// sees the signal and ends it), or ending.
#include "interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "engine/system.h"
#include "platform/platform.h"

namespace {

const int Caught[] = {SIGINT, SIGTERM, SIGHUP};

enum { Free, Held, Ending };

std::atomic<int> Signal{0};
std::atomic<int> State{Free};
std::atomic<void (*)(void *)> FinalFn{nullptr};
std::atomic<void *> FinalCtx{nullptr};

void Defaults()
{
    struct sigaction A = {};
    A.sa_handler = SIG_DFL;
    sigemptyset(&A.sa_mask);
    for (int S : Caught)
        sigaction(S, &A, nullptr);
}

// The signal's own default action ends the process: its status is what
// it would have been had the signal not been caught.  How: whether
// stdio's standard output may be flushed (never in a handler).
[[noreturn]] void EndBy(int Sig, int How)
{
    hexpry::sys::ShowStatus("");
    Defaults();
    platEnd(-Sig, nullptr, How);
    _exit(128 + Sig);  // not reached
}

[[noreturn]] void Wait()
{
    for (;;)
        pause();
}

void Handler(int Sig)
{
    Defaults();
    int None = 0;
    Signal.compare_exchange_strong(None, Sig);
    int Was = Free;
    if (State.compare_exchange_strong(Was, Ending)) {
        void (*Fn)(void *) = FinalFn.load();
        if (Fn != nullptr)
            Fn(FinalCtx.load());
        EndBy(Signal.load(), PLAT_END_NOFLUSH);
    }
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
namespace sys {

int Interrupted()
{
    return Signal.load(std::memory_order_relaxed);
}

void OnInterrupt(void (*Final)(void *), void *Ctx)
{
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
    EndBy(Signal.load(), PLAT_END_NOFLUSH);
}

void EndByInterrupt()
{
    State.store(Ending);
    EndBy(Signal.load(), 0);
}

}  // namespace sys
}  // namespace hexpry
