// threads.cpp - the engine's threads on Win32, and its lock and condition
// variable: the system's slim reader/writer lock and condition variable,
// which wait in the process itself (under Wine too) where the C++
// library's would make every contended lock and every wake a kernel
// object (under Wine, a request to its server: a run with 4 million
// offsets took half as long again).
//
// The end of a run waits for every thread still starting up: under Wine
// a thread that is told to die while the system is still setting it up
// takes its signal before it can handle one, and the whole process dies
// of a segmentation fault instead of ending with the status it was
// given.
//
// The contract of this file's shared state and waits, beside the rows of
// the engine (engine/engine.h), which point here:
//
//   object        made by               published by / to       freed by              guarded by
//   ------------  --------------------  ----------------------  --------------------  ----------------
//   threads       static, here          counted up by           - (a counter)         atomic
//   still                               StartThread before                            (seq_cst);
//   starting                            CreateThread, down by                         EndingBit, set
//   (Starting)                          the new thread as it                          once by
//                                       reaches its own code                          SettleThreads,
//                                       (Start), or by                                lets none start
//                                       StartThread when the                          after
//                                       thread cannot be made
//                                       or may not start
//   a thread      StartThread           to the new thread as    JoinThread, in the    the starter
//   (Thread)                            its argument (Start),   thread that started   alone; the
//                                       and to the caller       it, once the thread   thread reads
//                                                               has ended             only Fn and Arg
//
//   wait                        woken by                    backed up by
//   --------------------------  --------------------------  ----------------------------------
//   SettleThreads (sys::End),   nobody, by design: it       Win32StartWaitMs, after which the
//   until no thread is still    looks every millisecond     process ends all the same
//   starting
//   StartThread once the        nobody, by design: the      - (TerminateProcess in sys::End
//   process is ending           thread is ended with the    ends it)
//   (Sleep(INFINITE))           process
//   JoinThread                  the system, as the thread   none: an untimed wait; every
//   (WaitForSingleObject)       ends                        thread the engine starts ends once
//                                                           told to stop
//   CondVar::Wait               NotifyOne and NotifyAll,    the wait's own timeout, as the
//                               the engine's wake-ups       caller asks (the engine's table)
#define HP_WIN32_LAYER
#include <windows.h>

#include <atomic>
#include <new>

#include "engine/sync.h"
#include "engine/system.h"
#include "tuning.h"
#include "w32layer.h"

namespace hexpry {
namespace sys {

struct Thread {
    HANDLE H;
    void (*Fn)(void *);
    void *Arg;
};

namespace {

// The threads asked for that have not yet reached their own code, and,
// in its top bit, that the process is ending and no more may start.
const long EndingBit = 0x40000000L;
std::atomic<long> Starting{0};

DWORD WINAPI Start(void *Arg)
{
    Starting.fetch_sub(1);
    Thread *T = static_cast<Thread *>(Arg);
    T->Fn(T->Arg);
    return 0;
}

}  // namespace

// The stack is reserved at the size asked for; its pages are committed
// as it grows.
Thread *StartThread(void (*Fn)(void *), void *Arg, size_t StackBytes)
{
    Thread *T = new (std::nothrow) Thread;
    if (T == nullptr)
        return nullptr;
    T->Fn = Fn;
    T->Arg = Arg;
    if ((Starting.fetch_add(1) & EndingBit) != 0) {
        // the process is ending: this thread waits to be ended with it
        Starting.fetch_sub(1);
        for (;;)
            Sleep(INFINITE);
    }
    T->H = CreateThread(NULL, StackBytes, Start, T, STACK_SIZE_PARAM_IS_A_RESERVATION,
                        NULL);
    if (T->H == NULL) {
        Starting.fetch_sub(1);
        delete T;
        return nullptr;
    }
    return T;
}

void JoinThread(Thread *T)
{
    if (T == nullptr)
        return;
    WaitForSingleObject(T->H, INFINITE);
    CloseHandle(T->H);
    delete T;
}

void Nap()
{
    Sleep(DWORD(tune::NapMs));
}

void Relax()
{
    YieldProcessor();
}

}  // namespace sys

namespace {

template <class T, class Store>
T *As(Store &S)
{
    static_assert(sizeof(T) <= sizeof S, "the store is too small");
    return reinterpret_cast<T *>(&S);
}

}  // namespace

Mutex::Mutex()
{
    InitializeSRWLock(As<SRWLOCK>(Store));
}

Mutex::~Mutex() {}

void Mutex::lock()
{
    AcquireSRWLockExclusive(As<SRWLOCK>(Store));
}

void Mutex::unlock()
{
    ReleaseSRWLockExclusive(As<SRWLOCK>(Store));
}

CondVar::CondVar()
{
    InitializeConditionVariable(As<CONDITION_VARIABLE>(Store));
}

CondVar::~CondVar() {}

void CondVar::Wait(std::unique_lock<Mutex> &L, int Ms)
{
    SleepConditionVariableSRW(As<CONDITION_VARIABLE>(Store), As<SRWLOCK>(L.mutex()->Store),
                              Ms < 0 ? INFINITE : DWORD(Ms), 0);
}

void CondVar::NotifyOne()
{
    WakeConditionVariable(As<CONDITION_VARIABLE>(Store));
}

void CondVar::NotifyAll()
{
    WakeAllConditionVariable(As<CONDITION_VARIABLE>(Store));
}

}  // namespace hexpry

// Lets no new thread start, and waits for those starting to reach their
// own code, or for a bound should one never get there: the run must end
// all the same.
void w32::SettleThreads()
{
    using hexpry::sys::EndingBit;
    using hexpry::sys::Starting;
    Starting.fetch_or(EndingBit);
    ULONGLONG Until = GetTickCount64() + hexpry::tune::Win32StartWaitMs;
    while ((Starting.load() & ~EndingBit) != 0 && GetTickCount64() < Until)
        Sleep(1);
}
