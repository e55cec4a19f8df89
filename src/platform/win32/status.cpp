// status.cpp - the progress line on the console of standard error, the
// reader check and the engine's clock on Win32.
#include <windows.h>
#include <string.h>

#include <atomic>

#include "engine/system.h"
#include "w32layer.h"

namespace hexpry {
namespace sys {

uint64_t NowMs()
{
    return uint64_t(GetTickCount64());
}

bool OutputWaitsForReader()
{
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_DISK;
}

// A pipe's reader is noticed leaving at the next write.
void CheckReader()
{
}

int StatusLine()
{
    static const int Mode = [] {
        DWORD M;
        HANDLE Err = GetStdHandle(STD_ERROR_HANDLE);
        HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (Err == INVALID_HANDLE_VALUE || Err == NULL || !GetConsoleMode(Err, &M))
            return int(StatusNone);
        // a process has one console: standard output there is the same one
        if (GetConsoleMode(Out, &M))
            return int(StatusShared);
        DWORD Type = GetFileType(Out);
        // a file, or a character device that is no console (NUL)
        if (Type == FILE_TYPE_DISK || Type == FILE_TYPE_CHAR)
            return int(StatusBeside);
        return int(StatusNone);
    }();
    return Mode;
}

namespace {

std::atomic<bool> Shown{false};

void WriteErr(const char *P, size_t Len)
{
    DWORD Done;
    WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), P, DWORD(Len), &Done, NULL);
}

// The console's width less one, so that the line never wraps.
size_t Width()
{
    CONSOLE_SCREEN_BUFFER_INFO Info;
    size_t W = 80;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &Info) && Info.dwSize.X > 1)
        W = size_t(Info.dwSize.X);
    return W - 1;
}

}  // namespace

// The console has no sequence to clear a line that every version takes:
// the line is drawn over with blanks to the width, and the cursor put
// back at its start.
void ShowStatus(const char *Text)
{
    char Line[258];
    size_t Len = strlen(Text);
    if (Len == 0 && !Shown.exchange(false))
        return;
    size_t W = Width();
    if (W > sizeof Line - 2)
        W = sizeof Line - 2;
    if (Len > W)
        Len = W;
    Line[0] = '\r';
    memcpy(Line + 1, Text, Len);
    memset(Line + 1 + Len, ' ', W - Len);
    Line[1 + W] = '\r';
    WriteErr(Line, W + 2);
    if (Len != 0)
        Shown.store(true);
}

}  // namespace sys
}  // namespace hexpry
