// readahead.h - what the walker asks of the read-ahead threads
// (readahead.cpp): both under State::M.
#pragma once

#include <mutex>

#include "walkorder.h"

namespace posixdir {

// Read one directory ahead of the walker; false when there was none to
// read.  Without the memory for it, the walker reads it as it gets there.
bool ReadAhead(State &S, std::unique_lock<hexpry::Mutex> &Lock);

// Start the read-ahead threads that the tuning or the CPUs allow: the
// walk has found directories to read.
void StartThreads(State &S);

// The walker has left its first directory: end the read-ahead threads
// and wait for them (the lock is let go meanwhile).
void StopThreads(State &S, std::unique_lock<hexpry::Mutex> &Lock);

}  // namespace posixdir
