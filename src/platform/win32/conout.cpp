// conout - the writer behind standard output.
//
// Everything the program writes to stdout (hpconfig.h routes the C
// library's stdout calls here) is collected in a block.  When the block is
// written, the generalised UTF-8 in it is converted: for a console to
// UTF-16 for WriteConsoleW, so that every name shows as it is typed; for a
// file or pipe to UTF-8, the encoding a script reading the output can rely
// on.  A lone surrogate, or a byte that is not UTF-8, becomes U+FFFD, and
// every line feed gets its carriage return.
//
// A file or pipe is written with WriteFile in whole blocks.  A console is
// written when the block is full and whenever the program checks its
// output (after each block of a file it reads and after each file), so
// reports appear as they are found yet take one write per block of lines.
//
// When the reader of a pipe has gone, the run ends at once with status 1
// and nothing on stderr; any other failure is kept and reported by the
// program's own check ("Error writing output").
#define HP_WIN32_LAYER
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../hpconfig.h"
#include "../platform.h"
#include "tuning.h"
#include "w32layer.h"

namespace w32 {

namespace {

const size_t RawSize = hexpry::tune::Win32OutputBlock;
const size_t ConsoleChunk = hexpry::tune::Win32ConsoleChunk;

HANDLE Out = INVALID_HANDLE_VALUE;
bool Started = false;
bool Console = false;
bool Failed = false;

// Held by whoever writes or flushes: the program's own thread and the
// engine's writer take turns, and this makes sure they cannot overlap.
SRWLOCK Lock = SRWLOCK_INIT;

// Holds Lock for the life of a scope.
struct Held {
    Held() { AcquireSRWLockExclusive(&Lock); }
    ~Held() { ReleaseSRWLockExclusive(&Lock); }
};

unsigned char Raw[RawSize];   // what the program wrote, not yet converted
size_t Used = 0;
char Bytes[3 * RawSize];      // its UTF-8, for a file or pipe
wchar_t Units[2 * RawSize];   // its UTF-16, for a console

void WriteBytes(const char *Data, size_t Len)
{
    while (Len > 0 && !Failed) {
        DWORD Done = 0;
        if (!WriteFile(Out, Data, DWORD(Len), &Done, NULL)) {
            DWORD Err = GetLastError();
            // the reader has left, not an error to report: Windows says
            // the pipe is broken or being closed, Wine that it is no
            // longer connected
            if (Err == ERROR_BROKEN_PIPE || Err == ERROR_NO_DATA ||
                Err == ERROR_PIPE_NOT_CONNECTED)
                platEnd(1, NULL, PLAT_END_NOFLUSH);  // holds Lock
            Failed = true;
        } else if (Done == 0) {
            Failed = true;
        }
        Data += Done;
        Len -= Done;
    }
}

void WriteUnits(const wchar_t *Data, size_t Len)
{
    while (Len > 0 && !Failed) {
        DWORD Chunk = DWORD(Len < ConsoleChunk ? Len : ConsoleChunk);
        if (Chunk < Len && Data[Chunk - 1] >= 0xD800 && Data[Chunk - 1] <= 0xDBFF)
            Chunk--;   // keep a surrogate pair in one write
        DWORD Done = 0;
        if (!WriteConsoleW(Out, Data, Chunk, &Done, NULL) || Done == 0)
            Failed = true;
        Data += Done;
        Len -= Done;
    }
}

// Converts and writes P[0, N), N at most RawSize; returns the number of
// bytes taken (see OutputUtf8).
size_t Emit(const unsigned char *P, size_t N, bool Final)
{
    size_t Took;
    size_t Len;
    if (Console) {
        Took = OutputUtf16(P, N, Final, Units, &Len);
        WriteUnits(Units, Len);
    } else {
        Took = OutputUtf8(P, N, Final, Bytes, &Len);
        WriteBytes(Bytes, Len);
    }
    return Took;
}

void Flush(bool Final)
{
    if (!Started)
        StartOutput();
    if (Failed)
        Used = 0;
    if (Used == 0)
        return;
    size_t Took = Emit(Raw, Used, Final);
    memmove(Raw, Raw + Took, Used - Took);
    Used -= Took;
}

void Append(const void *Data, size_t Len)
{
    const unsigned char *P = static_cast<const unsigned char *>(Data);
    if (!Started)
        StartOutput();
    while (Len > 0 && !Failed) {
        if (Used == RawSize)
            Flush(false);   // leaves at most a cut sequence of 3 bytes
        size_t Take = RawSize - Used;
        if (Take > Len)
            Take = Len;
        memcpy(Raw + Used, P, Take);
        Used += Take;
        P += Take;
        Len -= Take;
    }
}

}  // namespace

void FlushStdout()
{
    Held H;
    Flush(true);
}

bool WriteStdout(const void *Data, size_t Len)
{
    Held H;
    Append(Data, Len);
    Flush(false);
    return !Failed;
}

bool OutputIsConsole()
{
    if (!Started)
        StartOutput();
    return Console;
}

void StartOutput()
{
    DWORD Mode;
    if (Started)
        return;
    Started = true;
    Out = GetStdHandle(STD_OUTPUT_HANDLE);
    Console = GetFileType(Out) == FILE_TYPE_CHAR && GetConsoleMode(Out, &Mode);
    atexit(FlushStdout);
}

}  // namespace w32

extern "C" int w32Putc(int C, FILE *F)
{
    if (F != stdout)
        return putc(C, F);
    unsigned char B = (unsigned char)C;
    w32::Held H;
    w32::Append(&B, 1);
    return w32::Failed ? EOF : B;
}

extern "C" int w32Fputs(const char *S, FILE *F)
{
    if (F != stdout)
        return fputs(S, F);
    w32::Held H;
    w32::Append(S, strlen(S));
    return w32::Failed ? EOF : 0;
}

extern "C" size_t w32Fwrite(const void *P, size_t Size, size_t N, FILE *F)
{
    if (F != stdout)
        return fwrite(P, Size, N, F);
    w32::Held H;
    w32::Append(P, Size * N);
    return w32::Failed ? 0 : N;
}

extern "C" int w32Fflush(FILE *F)
{
    if (F != stdout && F != NULL)
        return fflush(F);
    w32::Held H;
    w32::Flush(true);
    if (F == NULL)
        fflush(NULL);
    return w32::Failed ? EOF : 0;
}

extern "C" int w32Ferror(FILE *F)
{
    if (F != stdout)
        return ferror(F);
    w32::Held H;
    if (w32::Console)
        w32::Flush(false);
    return w32::Failed;
}
