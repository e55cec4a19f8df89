// peakrss PROGRAM ARG... - runs PROGRAM with its standard output thrown
// away and prints its exit status and its peak resident memory in KiB,
// as the kernel accounted it for the child.
//
// The fault suite measures memory through this small process rather than
// from Python: a child's peak counts the memory of the process it was
// forked from, and this one is small.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: peakrss PROGRAM ARG...\n", stderr);
        return 2;
    }
    pid_t Pid = fork();
    if (Pid < 0) {
        perror("fork");
        return 2;
    }
    if (Pid == 0) {
        int Null = open("/dev/null", O_WRONLY);
        if (Null < 0 || dup2(Null, 1) < 0)
            _exit(127);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int Status;
    struct rusage Usage;
    if (wait4(Pid, &Status, 0, &Usage) != Pid) {
        perror("wait4");
        return 2;
    }
    int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    printf("%d %ld\n", Code, Usage.ru_maxrss);
    return 0;
}
