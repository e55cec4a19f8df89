// output.cpp - staged writes of standard output.
#include "output.h"

#include <string.h>

#include <new>

#include "messages.h"
#include "system.h"
#include "tuning.h"

namespace hexpry {

void Output::Init(size_t Want)
{
    // whole pages at a time, so that a pipe is filled to its capacity;
    // Slack lets a line begun near the end run past it
    for (size_t S = Want; S >= tune::MinOutputBytes && Buf == nullptr; S /= 4) {
        Buf = new (std::nothrow) char[S + Slack];
        Size = Buf != nullptr ? S : 0;
    }
}

Output::~Output()
{
    delete[] Buf;
}

// Write to standard output unless a write has failed; the run is ended
// by the engine's owner, which sees Failed.
void Output::Write(const void *Data, size_t Len)
{
    if (Len == 0 || Failed())
        return;
    if (ErasesStatus)
        sys::ShowStatus("");
    if (!sys::WriteOut(Data, Len))
        Broken.store(true, std::memory_order_release);
}

void Output::Flush()
{
    if (Used == 0)
        return;
    Write(Buf != nullptr ? Buf : Small, Used);
    Used = 0;
}

void Output::WriteFull()
{
    Write(Buf, Size);
    memmove(Buf, Buf + Size, Used - Size);
    Used -= Size;
}

void Output::Put(const void *Data, size_t Len)
{
    const char *P = static_cast<const char *>(Data);
    if (Buf == nullptr) {
        Flush();
        Write(P, Len);
        return;
    }
    while (Len > 0) {
        size_t N = Size - Used < Len ? Size - Used : Len;
        memcpy(Buf + Used, P, N);
        Used += N;
        P += N;
        Len -= N;
        if (Used >= Size)
            WriteFull();
    }
}

void Output::PutText(const char *Text)
{
    Put(Text, strlen(Text));
}

void Output::PutHeader(const char *Path)
{
    PutMessage(MSG_HEADER, Path);
}

void Output::PutMessage(const char *Text, const char *Path)
{
    PutText(Text);
    PutText(Path);
    Put("\n", 1);
}

char *Output::Room(size_t N)
{
    (void)N;
    if (Buf == nullptr) {
        Flush();
        return Small;
    }
    return Buf + Used;
}

void Output::Commit(size_t N)
{
    Used += N;
    if (Buf != nullptr && Used >= Size)
        WriteFull();
}

}  // namespace hexpry
