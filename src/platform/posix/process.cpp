// process.cpp - the POSIX process: its start-up (standard streams,
// heaps, signals, output buffering), the one way a run ends, and what the
// engine asks of the process as a whole (its CPUs, the address space left
// to it, and standard output).
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../platform.h"
#include "engine/system.h"
#include "heaps.h"
#include "interrupts.h"
#include "tuning.h"

/* Whatever thread wrote to the closed pipe: nothing is flushed, since
   the reader is gone. */
static void ReaderGone(int Sig)
{
    (void)Sig;
    platEnd(1, nullptr, PLAT_END_NOFLUSH);
}

/* Only write(2), sigaction, sigprocmask, raise and _exit once stdio is
   done with, so that a signal handler may call it with EndNoFlush. */
void hexpry::sys::End(int Status, const char *Message, int How)
{
    if ((How & EndNoFlush) == 0)
        fflush(stdout);
    if (Message != nullptr) {
        int Fd = (How & EndError) != 0 ? STDERR_FILENO : STDOUT_FILENO;
        size_t Left = strlen(Message);
        while (Left > 0) {
            ssize_t N = write(Fd, Message, Left);
            if (N < 0 && errno == EINTR)
                continue;
            if (N <= 0)
                break;
            Message += N;
            Left -= size_t(N);
        }
    }
    if (Status < 0) {
        int Sig = -Status;
        struct sigaction Default;
        memset(&Default, 0, sizeof Default);
        Default.sa_handler = SIG_DFL;
        sigemptyset(&Default.sa_mask);
        sigaction(Sig, &Default, nullptr);
        sigset_t Only;
        sigemptyset(&Only);
        sigaddset(&Only, Sig);
        pthread_sigmask(SIG_UNBLOCK, &Only, nullptr);
        raise(Sig);
        /* a signal whose default is not to end the process */
        Status = 128 + Sig;
    }
    _exit(Status);
}

extern "C" void platEnd(int Status, const char *Message, int How)
{
    using namespace hexpry::sys;
    End(Status, Message, ((How & PLAT_END_ERROR) != 0 ? EndError : 0) |
                         ((How & PLAT_END_NOFLUSH) != 0 ? EndNoFlush : 0));
}

/* Whether the threads share the one main heap (FitHeapsToLimits). */
static bool SharedHeap = false;

/* Under a limit on the address space or the data segment (ulimit -v,
   ulimit -d) the C library's habit of giving each thread a heap of its
   own, each reserving 64 MiB of address space, uses the limit up while
   little memory is in use, and allocations fail in the walk and the
   scanners.  Then the threads share the one main heap; without a limit
   they keep their own, which measures faster. */
static void FitHeapsToLimits(void)
{
#ifdef M_ARENA_MAX
    struct rlimit Space;
    struct rlimit Data;
    bool Limited =
        (getrlimit(RLIMIT_AS, &Space) == 0 && Space.rlim_cur != RLIM_INFINITY) ||
        (getrlimit(RLIMIT_DATA, &Data) == 0 && Data.rlim_cur != RLIM_INFINITY);
    if (Limited) {
        mallopt(M_ARENA_MAX, 1);
        SharedHeap = true;
    }
#else
    SharedHeap = true;
#endif
}

/* A thread's own heap starts with 132 KiB within reach and grows by what
   each allocation lacks, a page at a time as listings are kept; a block
   of 128 KiB or more is mapped apart and never grows it.  So the reach is
   taken in blocks under that size, all held at once (each keeps the one
   taken before it) and then freed: the heap's top is trimmed back, and
   later growth up to that reach needs no mprotect. */
void posixproc::ReserveHeap(size_t Bytes)
{
    thread_local bool Done = false;
    if (Done || SharedHeap)
        return;
    Done = true;
    constexpr size_t Piece = hexpry::tune::HeapReservePiece;
    void *Last = nullptr;
    for (size_t Got = 0; Got < Bytes; Got += Piece) {
        void *Block = malloc(Piece);
        if (Block == nullptr)
            break;
        *static_cast<void **>(Block) = Last;
        Last = Block;
    }
    while (Last != nullptr) {
        void *Before = *static_cast<void **>(Last);
        free(Last);
        Last = Before;
    }
}

/* A standard stream that the caller closed (`>&-`) would be taken by the
   first file the run opens: the report would be written at a file that a
   worker is reading and closing.  Each closed one is held by /dev/null
   opened for reading, so a write to it still fails ("Error writing
   output" for the report) and no scanned file is ever 0, 1 or 2. */
static void HoldStandardStreams(void)
{
    for (int Fd = 0; Fd <= 2; Fd++) {
        if (fcntl(Fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int Got = open("/dev/null", O_RDONLY | O_NOCTTY);
        if (Got < 0)
            Got = open("/", O_RDONLY | O_DIRECTORY);
        if (Got >= 0 && Got != Fd) {
            dup2(Got, Fd);
            close(Got);
        }
    }
}

extern "C" void platStartup(int *Argc, char ***Argv)
{
    (void)Argc;
    (void)Argv;
    HoldStandardStreams();
    FitHeapsToLimits();
    /* A reader that has gone away (a closed pipe) ends the run at once,
       quietly, with status 1: nobody is left to read a message.  Every
       other failure to write, a file-size limit included, comes back from
       the write as an error and is reported as such. */
    signal(SIGPIPE, ReaderGone);
    signal(SIGXFSZ, SIG_IGN);
    /* An interrupt lets what was found be written before the run ends. */
    posixsig::Install();
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    else
        setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

namespace hexpry {
namespace sys {

int UsableCpus()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof Set, &Set) != 0)
        return 1;
    int N = CPU_COUNT(&Set);
    return N > 0 ? N : 1;
}

size_t AddressSpaceLeft()
{
    struct rlimit Space, Data;
    rlim_t Limit = RLIM_INFINITY;
    if (getrlimit(RLIMIT_AS, &Space) == 0)
        Limit = Space.rlim_cur;
    if (getrlimit(RLIMIT_DATA, &Data) == 0 && Data.rlim_cur < Limit)
        Limit = Data.rlim_cur;
    if (Limit == RLIM_INFINITY)
        return SIZE_MAX;
    // what is mapped now, in pages; read without stdio, which would take
    // memory for its buffer where memory is what is short
    unsigned long Pages = 0;
    int Fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (Fd >= 0) {
        char Text[64];
        ssize_t N = read(Fd, Text, sizeof Text - 1);
        close(Fd);
        Text[N > 0 ? N : 0] = '\0';
        Pages = strtoul(Text, nullptr, 10);
    }
    uint64_t Used = uint64_t(Pages) * uint64_t(sysconf(_SC_PAGESIZE));
    return Used >= Limit ? 0 : size_t(Limit - Used);
}

bool WriteOut(const void *Data, size_t Len)
{
    const char *P = static_cast<const char *>(Data);
    while (Len > 0) {
        ssize_t N = write(STDOUT_FILENO, P, Len);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0 && errno == EAGAIN) {
            // an output left non-blocking by whoever started us
            struct pollfd Pfd = {STDOUT_FILENO, POLLOUT, 0};
            poll(&Pfd, 1, -1);
            continue;
        }
        if (N <= 0)
            return false;
        P += N;
        Len -= size_t(N);
    }
    return true;
}

bool OutputIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

}  // namespace sys
}  // namespace hexpry
