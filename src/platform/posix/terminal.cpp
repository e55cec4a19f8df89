// terminal.cpp - what the engine needs to know of the terminal and of
// the reader of its output on POSIX: where the progress line may be
// shown, the terminal's width and the line's writes (its rules are
// ../statusline.cpp), whether a write waits for a reader or the reader
// of a pipe has left, and a cheap clock.
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "engine/system.h"
#include "platform/platform.h"
#include "platform/statusline.h"

namespace hexpry {
namespace sys {

uint64_t NowMs()
{
    struct timespec T;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &T);
    return uint64_t(T.tv_sec) * 1000 + uint64_t(T.tv_nsec) / 1000000;
}

namespace {

// Standard output is a pipe: only there does a reader leave.
bool OutputIsPipe()
{
    static const bool Pipe = [] {
        struct stat St;
        return fstat(STDOUT_FILENO, &St) == 0 && S_ISFIFO(St.st_mode);
    }();
    return Pipe;
}

}  // namespace

bool OutputWaitsForReader()
{
    struct stat St;
    return fstat(STDOUT_FILENO, &St) != 0 || !(S_ISREG(St.st_mode) || S_ISBLK(St.st_mode));
}

// A pipe whose every reader has closed it polls as an error on the
// writer's side; the run then ends as SIGPIPE would end it.
void CheckReader()
{
    if (!OutputIsPipe())
        return;
    struct pollfd P = {STDOUT_FILENO, 0, 0};
    if (poll(&P, 1, 0) == 1 && (P.revents & POLLERR) != 0)
        platEnd(1, nullptr, PLAT_END_NOFLUSH);
}

int StatusLine()
{
    static const int Mode = [] {
        struct stat Err, Out, Null;
        // a terminal that cannot clear a line would keep every draw
        const char *Term = getenv("TERM");
        if (Term != nullptr && strcmp(Term, "dumb") == 0)
            return int(StatusNone);
        if (isatty(STDERR_FILENO) == 0 || fstat(STDERR_FILENO, &Err) != 0 ||
            fstat(STDOUT_FILENO, &Out) != 0)
            return int(StatusNone);
        if (S_ISREG(Out.st_mode))
            return int(StatusBeside);
        if (!S_ISCHR(Out.st_mode))
            return int(StatusNone);
        if (Out.st_rdev == Err.st_rdev && isatty(STDOUT_FILENO) != 0)
            return int(StatusShared);
        if (stat("/dev/null", &Null) == 0 && S_ISCHR(Null.st_mode) &&
            Out.st_rdev == Null.st_rdev)
            return int(StatusBeside);
        return int(StatusNone);
    }();
    return Mode;
}

}  // namespace sys

namespace status {

namespace {

void WriteErr(const char *P, size_t Len)
{
    while (Len > 0) {
        ssize_t N = write(STDERR_FILENO, P, Len);
        if (N <= 0)
            return;  // a terminal that cannot be written shows nothing
        P += N;
        Len -= size_t(N);
    }
}

}  // namespace

size_t Columns()
{
    struct winsize Ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Ws) == 0)
        return Ws.ws_col;
    return 0;
}

// From the start of the terminal's line, cleared to its end.
void Draw(const char *Text, size_t Len, size_t)
{
    char Line[1 + WidestLine + 3];
    Line[0] = '\r';
    memcpy(Line + 1, Text, Len);
    memcpy(Line + 1 + Len, "\033[K", 3);
    WriteErr(Line, Len + 4);
}

}  // namespace status
}  // namespace hexpry
