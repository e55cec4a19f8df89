// fileopen.cpp - opening the files the walker found, for the stream scanner
// of the shared module and for the native engine.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform.h"
#include "openscan.h"

int OpenForScan(const char *Path, struct stat *St)
{
    int Fd;
    do
        Fd = open(Path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0)
        return -1;
    if (fstat(Fd, St) != 0 || !(S_ISREG(St->st_mode) || S_ISDIR(St->st_mode))) {
        close(Fd);
        return -1;
    }
    return Fd;
}

extern "C" FILE *platOpenRead(const char *Path)
{
    struct stat St;
    int Fd = OpenForScan(Path, &St);
    if (Fd < 0)
        return nullptr;
    FILE *F = fdopen(Fd, "rb");
    if (F == nullptr)
        close(Fd);
    return F;
}
