// interruptstate.cpp - who ends the run once an interrupt has come.  The
// first interrupt is caught so that what the engine found and has not
// written yet can go out, whole lines only, before the process ends by it;
// a second ends the process there and then (the layer sees to that).
//
// Who ends the run is settled by one word: free (the handler ends it,
// after the owner's Final has written what was staged), held (the holder
// sees the interrupt and ends it), or ending (someone is ending it: any
// other thread that comes to the word parks for good).
#include "interruptstate.h"

#include <atomic>

#include "engine/system.h"

namespace hexpry {

namespace {

enum { Free, Held, Ending };

std::atomic<int> Signal{0};
std::atomic<int> State{Free};
std::atomic<void (*)(void *)> FinalFn{nullptr};
std::atomic<void *> FinalCtx{nullptr};

// The line is taken away and the process ended by the interrupt caught.
[[noreturn]] void EndNow(int How)
{
    sys::ShowStatus("");
    intr::EndBy(Signal.load(), How);
}

// What the owner staged goes out first; no stdio, which the interrupted
// thread may hold.
[[noreturn]] void FinalThenEnd()
{
    void (*Fn)(void *) = FinalFn.load();
    if (Fn != nullptr)
        Fn(FinalCtx.load());
    EndNow(sys::EndNoFlush);
}

}  // namespace

namespace intr {

bool Record(int Sig)
{
    int None = 0;
    return Signal.compare_exchange_strong(None, Sig);
}

void EndUnlessHeld()
{
    int Was = Free;
    if (State.compare_exchange_strong(Was, Ending))
        FinalThenEnd();
}

}  // namespace intr

namespace sys {

int Interrupted()
{
    return Signal.load(std::memory_order_relaxed);
}

void OnInterrupt(void (*Final)(void *), void *Ctx)
{
    intr::Arm();
    FinalFn.store(nullptr);
    FinalCtx.store(Ctx);
    FinalFn.store(Final);
}

void HoldInterrupts()
{
    int Was = Free;
    if (!State.compare_exchange_strong(Was, Held))
        intr::Park();  // the handler is ending the process
}

void ReleaseInterrupts()
{
    State.store(Free);
    if (Signal.load() == 0)
        return;
    int Was = Free;
    if (!State.compare_exchange_strong(Was, Ending))
        intr::Park();
    FinalThenEnd();
}

void EndByInterrupt()
{
    State.store(Ending);
    EndNow(0);
}

}  // namespace sys
}  // namespace hexpry
