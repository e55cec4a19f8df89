// sync.h - the engine's lock and condition variable.  Each platform
// implements them in its layer with the system's own primitives, so that
// a wait or a wake costs what the system's cost (the C++ library of the
// Win32 build makes every contended lock and every wake a kernel object,
// which under Wine is a request to its server).
#pragma once

#include <mutex>  // std::lock_guard and std::unique_lock take a Mutex

namespace hexpry {

class CondVar;

// A lock, not recursive, for std::lock_guard and std::unique_lock.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;
    void lock();
    void unlock();

private:
    friend class CondVar;
    alignas(16) unsigned char Store[64];  // the platform's lock
};

class CondVar {
public:
    CondVar();
    ~CondVar();
    CondVar(const CondVar &) = delete;
    CondVar &operator=(const CondVar &) = delete;

    // Give up L's lock and sleep until woken, or for at most Ms
    // milliseconds (-1: no limit); L holds the lock again on return.  The
    // caller looks again at what it waits for: a wake may come unasked.
    void Wait(std::unique_lock<Mutex> &L, int Ms = -1);
    void NotifyOne();
    void NotifyAll();

private:
    alignas(16) unsigned char Store[64];  // the platform's condition
};

}  // namespace hexpry
