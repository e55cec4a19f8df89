// threads.cpp - the engine's threads on POSIX: started with a stack of
// the size asked for, whatever `ulimit -s` says, and joined; a nap and
// the spin-wait hint; and its lock and condition variable, the C
// library's.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <time.h>

#include <mutex>
#include <new>

#include "engine/sync.h"
#include "engine/system.h"
#include "tuning.h"

namespace hexpry {
namespace sys {

struct Thread {
    pthread_t Id;
    void (*Fn)(void *);
    void *Arg;
    void *Stack;  // the mapping, a guard page first
    size_t StackLen;
};

namespace {

void *Start(void *Arg)
{
    Thread *T = static_cast<Thread *>(Arg);
    T->Fn(T->Arg);
    return nullptr;
}

}  // namespace

// Each thread runs on a stack mapped here and unmapped once it is joined.
// A stack that the C library maps itself is handed back to the system
// page by page as its thread ends, while the other threads still run, and
// each hand-back interrupts every CPU the process runs on to flush its
// address cache: with every CPU, those interrupts took about a tenth of
// the CPU time of a search of an empty file.
Thread *StartThread(void (*Fn)(void *), void *Arg, size_t StackBytes)
{
    Thread *T = new (std::nothrow) Thread;
    if (T == nullptr)
        return nullptr;
    T->Fn = Fn;
    T->Arg = Arg;
    size_t Page = size_t(sysconf(_SC_PAGESIZE));
    if (StackBytes < size_t(PTHREAD_STACK_MIN))
        StackBytes = size_t(PTHREAD_STACK_MIN);
    T->StackLen = (StackBytes + Page - 1) / Page * Page + Page;
    T->Stack = mmap(nullptr, T->StackLen, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (T->Stack == MAP_FAILED) {
        delete T;
        return nullptr;
    }
    pthread_attr_t Attr;
    int Err = mprotect(T->Stack, Page, PROT_NONE) != 0 || pthread_attr_init(&Attr) != 0;
    if (Err == 0) {
        pthread_attr_setstack(&Attr, static_cast<char *>(T->Stack) + Page, T->StackLen - Page);
        Err = pthread_create(&T->Id, &Attr, Start, T);
        pthread_attr_destroy(&Attr);
    }
    if (Err != 0) {
        munmap(T->Stack, T->StackLen);
        delete T;
        return nullptr;
    }
    return T;
}

void JoinThread(Thread *T)
{
    if (T == nullptr)
        return;
    // the thread is gone once joined: the system clears its id only
    // after it last touches its stack
    pthread_join(T->Id, nullptr);
    munmap(T->Stack, T->StackLen);
    delete T;
}

void Nap()
{
    usleep(useconds_t(tune::NapMs) * 1000);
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

namespace {

template <class T, class Store>
T &As(Store &S)
{
    static_assert(sizeof(T) <= sizeof S && alignof(T) <= 16, "the store is too small");
    return *reinterpret_cast<T *>(&S);
}

}  // namespace

// The lock spins a little before it sleeps where the C library offers
// that (glibc's adaptive mutex): the engine's and the walk's locks are
// held for a few instructions, and a thread that sleeps on one at once
// pays a context switch and a wake-up for each (over /usr with every CPU,
// about 22,000 switches; 6,000 to 9,500 with the spin, and a fifth less
// time).
Mutex::Mutex()
{
    pthread_mutexattr_t A;
    pthread_mutexattr_init(&A);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&A, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&As<pthread_mutex_t>(Store), &A);
    pthread_mutexattr_destroy(&A);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&As<pthread_mutex_t>(Store));
}

void Mutex::lock()
{
    pthread_mutex_lock(&As<pthread_mutex_t>(Store));
}

void Mutex::unlock()
{
    pthread_mutex_unlock(&As<pthread_mutex_t>(Store));
}

// Timed waits count on the monotonic clock, so that a change of the
// system's time neither cuts them short nor stretches them.
CondVar::CondVar()
{
    pthread_condattr_t A;
    pthread_condattr_init(&A);
    pthread_condattr_setclock(&A, CLOCK_MONOTONIC);
    pthread_cond_init(&As<pthread_cond_t>(Store), &A);
    pthread_condattr_destroy(&A);
}

CondVar::~CondVar()
{
    pthread_cond_destroy(&As<pthread_cond_t>(Store));
}

void CondVar::Wait(std::unique_lock<Mutex> &L, int Ms)
{
    pthread_cond_t *C = &As<pthread_cond_t>(Store);
    pthread_mutex_t *M = &As<pthread_mutex_t>(L.mutex()->Store);
    if (Ms < 0) {
        pthread_cond_wait(C, M);
        return;
    }
    struct timespec Until;
    clock_gettime(CLOCK_MONOTONIC, &Until);
    Until.tv_sec += Ms / 1000;
    Until.tv_nsec += long(Ms % 1000) * 1000000L;
    if (Until.tv_nsec >= 1000000000L) {
        Until.tv_sec++;
        Until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(C, M, &Until);
}

void CondVar::NotifyOne()
{
    pthread_cond_signal(&As<pthread_cond_t>(Store));
}

void CondVar::NotifyAll()
{
    pthread_cond_broadcast(&As<pthread_cond_t>(Store));
}

}  // namespace hexpry
