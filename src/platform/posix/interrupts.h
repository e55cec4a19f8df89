// interrupts.h - the POSIX layer's catching of SIGINT, SIGTERM and SIGHUP.
#pragma once

namespace posixsig {

// Catch the three, except those the process was started ignoring (a job
// started in the background by a shell without job control).
void Install();

}  // namespace posixsig
