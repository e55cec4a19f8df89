// openscan.h - opening a found file for scanning on POSIX, shared by the
// platform layer's stream open and the native parallel scanner.
#pragma once

#include <sys/stat.h>

// Open Path read-only and describe it in *St; -1 when it cannot be opened
// or is a FIFO, socket or device.  The walker listed a plain file, but by
// now the name may stand for a FIFO (an open would wait for a writer) or a
// device (a read might never end); a directory fails at its first read.
// O_NONBLOCK stays on: it makes no difference to a regular file on a disk,
// an open of a FIFO does not wait for a writer, and a pseudo-file that
// would wait for data (/proc/kmsg) fails its read instead of hanging.
int OpenForScan(const char *Path, struct stat *St);
