// interruptstate.h - who ends the run once an interrupt has come: the part
// of interrupts that the layers with an engine share (POSIX, Win32).  Each
// layer keeps only how its handler is installed, how a thread is parked
// for good and how the process ends by the interrupt (its interrupts.cpp);
// the rest of sys::Interrupted .. sys::EndByInterrupt is interruptstate.cpp.
#pragma once

namespace hexpry {
namespace intr {

// Called by the layer's handler.  Record: Sig (not 0) is the interrupt
// caught, unless one was caught before; true when it is the first.
bool Record(int Sig);
// Then: when nobody holds interrupts, write what is staged and end the
// process by the interrupt (never returns); else return, as the holder
// ends it.
void EndUnlessHeld();

// The layer's own.  Arm: the handler is installed from the first engine
// on, if it is not already.  Park: this thread waits for good, as another
// is ending the process.  EndBy: end the process by the interrupt Sig
// (How: sys::EndNoFlush, or 0 when stdio's output may be flushed).
void Arm();
[[noreturn]] void Park();
[[noreturn]] void EndBy(int Sig, int How);

}  // namespace intr
}  // namespace hexpry
