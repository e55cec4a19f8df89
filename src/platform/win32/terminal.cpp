// terminal.cpp - what the engine needs to know of the console and of the
// reader of its output on Win32: where the progress line may be shown,
// the console's width and the line's writes (its rules are
// ../statusline.cpp), whether a write waits for a reader, the reader
// check and the engine's clock.
#include <windows.h>
#include <string.h>

#include "engine/system.h"
#include "platform/statusline.h"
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

}  // namespace sys

namespace status {

size_t Columns()
{
    CONSOLE_SCREEN_BUFFER_INFO Info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &Info) && Info.dwSize.X > 0)
        return size_t(Info.dwSize.X);
    return 0;
}

// The console has no sequence to clear a line that every version takes:
// the line is drawn over with blanks to the width, and the cursor put
// back at its start.
void Draw(const char *Text, size_t Len, size_t Width)
{
    char Line[1 + WidestLine + 1];
    Line[0] = '\r';
    memcpy(Line + 1, Text, Len);
    memset(Line + 1 + Len, ' ', Width - Len);
    Line[1 + Width] = '\r';
    DWORD Done;
    WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), Line, DWORD(Width + 2), &Done, NULL);
}

}  // namespace status
}  // namespace hexpry
