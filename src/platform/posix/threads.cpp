// threads.cpp - the engine's threads on POSIX: started with a stack of
// the size asked for, whatever `ulimit -s` says, and joined.
#include <pthread.h>
#include <sched.h>

#include <new>

#include "engine/system.h"

namespace hexpry {
namespace sys {

struct Thread {
    pthread_t Id;
    void (*Fn)(void *);
    void *Arg;
};

namespace {

void *Start(void *Arg)
{
    Thread *T = static_cast<Thread *>(Arg);
    T->Fn(T->Arg);
    return nullptr;
}

}  // namespace

Thread *StartThread(void (*Fn)(void *), void *Arg, size_t StackBytes)
{
    Thread *T = new (std::nothrow) Thread;
    if (T == nullptr)
        return nullptr;
    T->Fn = Fn;
    T->Arg = Arg;
    pthread_attr_t Attr;
    if (pthread_attr_init(&Attr) != 0) {
        delete T;
        return nullptr;
    }
    pthread_attr_setstacksize(&Attr, StackBytes);
    int Err = pthread_create(&T->Id, &Attr, Start, T);
    pthread_attr_destroy(&Attr);
    if (Err != 0) {
        delete T;
        return nullptr;
    }
    return T;
}

void JoinThread(Thread *T)
{
    if (T == nullptr)
        return;
    pthread_join(T->Id, nullptr);
    delete T;
}

void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    sched_yield();
#endif
}

}  // namespace sys
}  // namespace hexpry
