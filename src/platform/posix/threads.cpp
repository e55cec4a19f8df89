// threads.cpp - the engine's threads on POSIX: started with a stack of
// the size asked for, whatever `ulimit -s` says, and joined; and its lock
// and condition variable, the C++ library's.
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "engine/sync.h"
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

namespace {

template <class T, class Store>
T &As(Store &S)
{
    static_assert(sizeof(T) <= sizeof S && alignof(T) <= 16, "the store is too small");
    return *reinterpret_cast<T *>(&S);
}

}  // namespace

Mutex::Mutex()
{
    new (Store) std::mutex;
}

Mutex::~Mutex()
{
    As<std::mutex>(Store).~mutex();
}

void Mutex::lock()
{
    As<std::mutex>(Store).lock();
}

void Mutex::unlock()
{
    As<std::mutex>(Store).unlock();
}

CondVar::CondVar()
{
    new (Store) std::condition_variable;
}

CondVar::~CondVar()
{
    As<std::condition_variable>(Store).~condition_variable();
}

void CondVar::Wait(std::unique_lock<Mutex> &L, int Ms)
{
    // the caller's lock, held, taken over for the wait and handed back
    std::unique_lock<std::mutex> Inner(As<std::mutex>(L.mutex()->Store), std::adopt_lock);
    std::condition_variable &C = As<std::condition_variable>(Store);
    if (Ms < 0)
        C.wait(Inner);
    else
        C.wait_for(Inner, std::chrono::milliseconds(Ms));
    Inner.release();
}

void CondVar::NotifyOne()
{
    As<std::condition_variable>(Store).notify_one();
}

void CondVar::NotifyAll()
{
    As<std::condition_variable>(Store).notify_all();
}

}  // namespace hexpry
